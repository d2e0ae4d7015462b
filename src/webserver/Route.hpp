#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/object.hpp>

#include <cstdint>

// One request as the management server reads it.
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A route of the management server. Routes are asked in order; the first whose Matches says
// yes answers with Handle. Each call gets its own copy of the request. Routes may be called
// from several workers at once, so they keep no state.
class Route
{
public:
    virtual ~Route() = default;

    virtual bool Matches(HttpRequest /*request*/) const { return false; }

    // The answer's body; `status` comes preset to 200 and may be changed.
    virtual boost::json::object Handle(HttpRequest /*request*/, int32_t& /*status*/) const { return {}; }
};
