#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

struct lua_State;

// One request read by a worker and waiting for Lua on the game thread.
struct PendingRequest
{
    uint64_t id = 0;
    std::string method;
    // Percent-decoded, or the whole target when it does not parse.
    std::string path;
    boost::json::object query;
    // Names lower-cased; a repeated name keeps its first place and its last value.
    boost::json::object headers;
    std::string body;
};

// Lua's answer to one request.
struct LuaResponse
{
    int32_t status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// The HTTP server whose requests Lua scripts answer. Workers read and queue requests; the
// engine tick hands up to eight of them to __CppDispatchRequest on the game thread, and each
// worker writes the answer stored for its request. One instance per process, never destroyed.
class LuaHttpServer
{
public:
    static constexpr size_t WorkerCount = 8;
    static constexpr size_t MaxPending = 64;
    static constexpr size_t MaxBatch = 8;
    static constexpr uint64_t BodyLimit = 1048576;
    static constexpr std::chrono::seconds ResponseTimeout{30};

    static LuaHttpServer* Instance();

    // Starts accepting on the port's low 16 bits; only the first call does anything.
    void Start(int32_t port);
    // The state the dispatch calls into from the next tick on; null stops the dispatch. Returns
    // once a dispatch that is running has finished, so that none uses the old state afterwards.
    void SetLuaState(lua_State* state);
    lua_State* GetLuaState() const { return luaState.load(); }
    // Registers the engine-tick callback once; a failed registration is retried next time.
    void RegisterEngineTickHook();
    // The engine-tick work, on the game thread: dispatch up to MaxBatch queued requests.
    void ProcessPendingRequests();

    // How long a worker waits for its answer; ResponseTimeout unless a test lowers it.
    void SetResponseTimeout(std::chrono::milliseconds timeout);
    // How long a client has from the accept to send its whole request; RequestDeadline unless a
    // test lowers it.
    void SetRequestDeadline(std::chrono::milliseconds deadline);
    // How long a send may wait for a client that takes no byte; SendStallLimit unless a test
    // lowers it.
    void SetSendStallLimit(std::chrono::milliseconds limit);

    LuaHttpServer(const LuaHttpServer&) = delete;
    LuaHttpServer& operator=(const LuaHttpServer&) = delete;

private:
    struct ConnectionJob;

    LuaHttpServer();

    void AcceptLoop(int32_t port);
    void HandleConnection(boost::asio::ip::tcp::socket socket, std::chrono::steady_clock::time_point accepted);
    // Queues the request unless MaxPending are waiting; false when the queue is full.
    bool Enqueue(PendingRequest request);
    // Waits for the request's answer; empty after the time-out, and the late answer is dropped.
    std::optional<LuaResponse> AwaitResponse(uint64_t id);
    void StoreResponse(uint64_t id, LuaResponse response);

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<PendingRequest> pending;
    std::unordered_map<uint64_t, LuaResponse> responses;
    // Requests whose workers gave up waiting; their answers are discarded when they come.
    std::unordered_set<uint64_t> abandoned;
    std::atomic<uint64_t> nextRequestId{1};
    std::atomic<bool> running{false};
    // Accepted sockets belong to this context, which outlives the accept thread: a worker may
    // still be answering when an acceptor error has ended that thread.
    boost::asio::io_context ioContext;
    std::thread acceptThread;
    // Opened once Start has written its Listening line, so that a bind failure is always
    // reported after it.
    std::latch listeningLineWritten{1};
    boost::asio::thread_pool pool{WorkerCount};
    std::atomic<lua_State*> luaState{nullptr};
    uint64_t tickHookId = 0;
    std::atomic<bool> tickHookRegistered{false};
    std::atomic<int64_t> responseTimeoutMs{std::chrono::milliseconds(ResponseTimeout).count()};
    std::atomic<int64_t> requestDeadlineMs;
    std::atomic<int64_t> sendStallLimitMs;
};
