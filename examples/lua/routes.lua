-- Routes for the mod's Lua HTTP server (MOD_SERVER_PORT, 5001 by default).
--
-- The mod calls __CppDispatchRequest(method, path, query, headers, body) on the game thread,
-- once for each request: query and headers arrive as JSON texts, body as a string, or nil
-- when the request has none. It answers a status, a body and a content type.
--
--   GET /hello     200 {"message":"hello"}
--   /echo          200 the request as JSON, for any method
--   GET /enqueue   puts an event named by ?name= (default "lua") into the mod's event queue,
--                  which the management server serves; answers {"queued":true} or false
--   anything else  404 {"error":"not found"}

local JSON = "application/json"

local ESCAPES = { ['"'] = '\\"', ['\\'] = '\\\\', ['\b'] = '\\b', ['\f'] = '\\f', ['\n'] = '\\n', ['\r'] = '\\r',
                  ['\t'] = '\\t' }

-- A Lua string as a JSON string. Bytes that are not UTF-8 are written as the code points of
-- their values, so that the answer stays valid JSON.
local function json_string(text)
  local pattern = utf8.len(text) and '[%c"\\]' or '[%c"\\\128-\255]'
  local escaped = text:gsub(pattern, function(c)
    return ESCAPES[c] or string.format('\\u%04x', c:byte())
  end)
  return '"' .. escaped .. '"'
end

-- The members of a JSON object of strings, such as the query text, as a Lua table.
local function decode_strings(text)
  local fields, pos = {}, 1
  local function skip_space()
    pos = text:find('[^ \t\r\n]', pos) or #text + 1
  end
  local function expect(char)
    skip_space()
    if text:sub(pos, pos) ~= char then
      error("expected " .. char .. " at position " .. pos .. " of " .. text)
    end
    pos = pos + 1
  end
  local function read_string()
    expect('"')
    local parts = {}
    while true do
      local c = text:sub(pos, pos)
      if c == '"' then
        pos = pos + 1
        return table.concat(parts)
      elseif c == '\\' then
        local kind = text:sub(pos + 1, pos + 1)
        if kind == 'u' then
          parts[#parts + 1] = utf8.char(tonumber(text:sub(pos + 2, pos + 5), 16))
          pos = pos + 6
        else
          parts[#parts + 1] = ({ b = '\b', f = '\f', n = '\n', r = '\r', t = '\t' })[kind] or kind
          pos = pos + 2
        end
      elseif c == '' then
        error("unterminated string in " .. text)
      else
        local stop = text:find('["\\]', pos) or #text + 1
        parts[#parts + 1] = text:sub(pos, stop - 1)
        pos = stop
      end
    end
  end

  expect('{')
  skip_space()
  if text:sub(pos, pos) == '}' then
    return fields
  end
  repeat
    local name = read_string()
    expect(':')
    fields[name] = read_string()
    skip_space()
    local separator = text:sub(pos, pos)
    pos = pos + 1
  until separator ~= ','
  if text:sub(pos - 1, pos - 1) ~= '}' then
    error("expected } in " .. text)
  end
  return fields
end

local function enqueue(query)
  local name = decode_strings(query).name or "lua"
  if type(EnqueueWebhookEvent) ~= "function" then
    return false
  end
  local ok, queued = pcall(EnqueueWebhookEvent, name, { source = "routes.lua", time = os.time() })
  return ok and queued == true
end

function __CppDispatchRequest(method, path, query, headers, body)
  if method == "GET" and path == "/hello" then
    return 200, '{"message":"hello"}', JSON
  end
  if path == "/echo" then
    return 200, '{"method":' .. json_string(method) .. ',"path":' .. json_string(path) .. ',"query":' .. query ..
        ',"headers":' .. headers .. ',"body":' .. (body and json_string(body) or 'null') .. '}', JSON
  end
  if method == "GET" and path == "/enqueue" then
    return 200, enqueue(query) and '{"queued":true}' or '{"queued":false}', JSON
  end
  return 404, '{"error":"not found"}', JSON
end

if type(EnqueueWebhookEvent) ~= "function" then
  print('routes.lua: EnqueueWebhookEvent is not registered; GET /enqueue answers {"queued":false}')
end
print("routes.lua: __CppDispatchRequest serves GET /hello, /echo and GET /enqueue")
