#include "server/http/http_server.h"

#include "server/http/access_log.h"
#include "server/http/address_limits.h"
#include "server/http/asio_address.h"
#include "server/http/client_address.h"
#include "server/http/metrics.h"
#include "server/http/target.h"
#include "server/thread_safety.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <thread>

#include <unistd.h>

// Threads: each network thread runs an io_context of its own with its own copy of every
// listening socket, so a connection lives on the thread that accepted it and no thread wakes
// another for a request. What all threads share (the connection count, the per-address table)
// is locked only when a connection comes or goes; each thread's lists of sessions in idle
// order have a lock of their own that another thread takes only to choose a connection to
// close. Lock order: Shared::acceptMutex before Shared::mutex before Worker::mutex.

namespace talo::server
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace
{

class Session;

using Clock = std::chrono::steady_clock;

std::string groupOf(const asio::ip::address &a)
{
    return addressGroup(asV6(a));
}

// Sessions in the order they entered, oldest first; adding, removing and finding the oldest
// take constant time.
class SessionList
{
public:
    void pushBack(Session *s);
    void remove(Session *s);
    Session *front() const { return first_; }
    template <typename F>
    void forEach(F f) const;

private:
    Session *first_ = nullptr;
    Session *last_ = nullptr;
};

// What a session is doing, as far as choosing one to close goes.
enum class Place { None, Idle, Writing, Waiting };

// One network thread: its event loop, its copies of the listening sockets, its sessions.
struct Worker {
    explicit Worker(std::size_t bufferSize)
        // One thread runs it; its reactor keeps its locks, as another thread may accept a
        // connection into it or drop the last owner of a session (the writer).
        : io(1)
        , sweep(io)
        , readBuffer(bufferSize)
    {
        header.reserve(256);
    }
    ~Worker() { flushLog(); }
    Mutex mutex;
    SessionList idle GUARDED_BY(mutex); // waiting for a request or the rest of one
    SessionList writing GUARDED_BY(mutex); // sending an answer the socket did not take at once
    SessionList waiting GUARDED_BY(mutex); // a submission waiting for the database
    asio::io_context io;
    std::vector<tcp::acceptor> acceptors;
    asio::steady_timer sweep; // closes what has taken longer than the request timeout
    // Used on this thread only, by one request at a time: a session keeps bytes of its own
    // only while a request comes in pieces.
    std::vector<char> readBuffer;
    std::string header;
    // Access log lines of this pass of the event loop, written together at its end: one
    // write for many requests, and no lock shared with the other threads (stdio's is).
    std::string logLines;
    bool flushPosted = false;
    std::atomic<int> sessions{0}; // spreads new connections

    // Room for one more line (an access log line is at most 350 bytes); the batch stays within
    // what a pipe writes whole, so that lines of several threads never mix.
    void makeLogRoom()
    {
        if (logLines.size() + 400 > PIPE_BUF)
            flushLog();
    }
    void logged()
    {
        if (!flushPosted) {
            flushPosted = true;
            // Runs after the handlers that are ready now.
            asio::post(io, [this] {
                flushLog();
            });
        }
    }
    void flushLog()
    {
        flushPosted = false;
        std::size_t at = 0;
        while (at < logLines.size()) {
            const ssize_t n = ::write(STDERR_FILENO, logLines.data() + at, logLines.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // nowhere to write: the lines are dropped, as stdio would
            at += static_cast<std::size_t>(n);
        }
        logLines.clear();
    }
};

struct Shared {
    Shared(Handler &h, HttpSettings s, Metrics *m)
        : handler(h)
        , settings(std::move(s))
        , metrics(m)
    {
    }
    Handler &handler;
    const HttpSettings settings;
    Metrics *metrics;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> open{0}; // counted against maxConnections
    std::atomic<int> alive{0}; // session objects
    std::atomic<bool> warnedNoClient{false};

    // The draining stop.
    std::atomic<bool> drainBegun{false};
    std::atomic<bool> draining{false};
    std::atomic<bool> ended{false};
    Clock::time_point drainStarted;
    std::atomic<std::uint64_t> drainAnswered{0};
    std::atomic<std::uint64_t> drainClosedIdle{0};
    std::atomic<int> leftOpen{0};
    std::atomic<double> drainSeconds{0};

    bool trusted(const asio::ip::address &a) const
    {
        return inAnyRange(asV6(a), settings.trustedProxies);
    }

    void stopAll()
    {
        for (auto &w : workers)
            w->io.stop();
    }

    // The last connection of a draining stop is gone.
    void drained()
    {
        if (ended.exchange(true))
            return;
        drainSeconds = std::chrono::duration<double>(Clock::now() - drainStarted).count();
        stopAll();
    }

    Mutex acceptMutex; // held around one accept, its time stamp and its admission

    // Connections per client address; counting and choosing whom to close are one step.
    Mutex mutex;
    ConnectionLimit perPeer GUARDED_BY(mutex){settings.maxPerPeer};
};

// The access log line of one answer, kept in its thread's batch.
void logLine(Worker &worker,
    const Shared &shared,
    std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes,
    Clock::time_point started)
{
    if (!shared.settings.log)
        return;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    worker.makeLogRoom();
    appendAccessLogLine(worker.logLines, peer, method, path, status, bytes, took);
    worker.logged();
}

Response plain(int status, std::string body)
{
    return {status, "text/plain; charset=utf-8", std::move(body), nullptr};
}

// Error answers may come before the request line is parsed: its version, if it is there.
unsigned sniffVersion(std::string_view head)
{
    const std::string_view line = head.substr(0, std::min(head.find('\n'), std::size_t{8192}));
    return line.find(" HTTP/1.0") != std::string_view::npos ? 10 : 11;
}

// A request's head, read without copying: what the front needs is kept as offsets into the
// bytes given to put(), so that those bytes may move between calls.
class RequestHead final : public http::basic_parser<true>
{
public:
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        std::string_view in(const char *base) const { return {base + at, size}; }
    };

    RequestHead(const HttpSettings &s)
    {
        header_limit(static_cast<std::uint32_t>(s.maxHeaderBytes));
        body_limit(4096);
    }

    // Parses from bytes[pos] on; true once the whole request is there.
    bool feed(const char *bytes, std::size_t size, std::size_t &pos, beast::error_code &ec)
    {
        base_ = bytes;
        while (!is_done()) {
            const std::size_t n = put(asio::buffer(bytes + pos, size - pos), ec);
            pos += n;
            if (ec == http::error::need_more) {
                ec = {};
                return false;
            }
            if (ec)
                return false;
            if (n == 0 && pos == size && !is_done())
                return false;
        }
        return true;
    }

    http::verb verb = http::verb::unknown;
    Span method;
    Span target;
    unsigned version = 11;
    bool requestLine = false;
    std::size_t fields = 0;
    // Every X-Forwarded-For field (within the field limit) and the last X-Real-IP.
    std::array<Span, 64> forwardedFor{};
    std::size_t forwardedCount = 0;
    Span realIp;
    bool hasRealIp = false;

private:
    Span span(beast::string_view v) const
    {
        return {static_cast<std::uint32_t>(v.data() - base_), static_cast<std::uint32_t>(v.size())};
    }
    void on_request_impl(http::verb v,
        beast::string_view methodText,
        beast::string_view targetText,
        int httpVersion,
        beast::error_code &) override
    {
        verb = v;
        method = span(methodText);
        target = span(targetText);
        version = static_cast<unsigned>(httpVersion);
        requestLine = true;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code &) override { }
    void on_field_impl(http::field name,
        beast::string_view nameText,
        beast::string_view value,
        beast::error_code &) override
    {
        ++fields;
        // Neither has a name of its own in Beast's table.
        if (name != http::field::unknown)
            return;
        if (beast::iequals(nameText, "X-Forwarded-For")) {
            if (forwardedCount < forwardedFor.size())
                forwardedFor[forwardedCount++] = span(value);
        } else if (beast::iequals(nameText, "X-Real-IP")) {
            realIp = span(value);
            hasRealIp = true;
        }
    }
    void on_header_impl(beast::error_code &) override { }
    void on_body_init_impl(const boost::optional<std::uint64_t> &, beast::error_code &) override { }
    std::size_t on_body_impl(beast::string_view body, beast::error_code &) override
    {
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code &) override { }
    std::size_t on_chunk_body_impl(
        std::uint64_t, beast::string_view body, beast::error_code &) override
    {
        return body.size();
    }
    void on_finish_impl(beast::error_code &) override { }

    const char *base_ = nullptr;
};

// What a trusted proxy says about the client (see client_address.h).
std::optional<std::string> namedClient(
    const RequestHead &head, const char *base, const Shared &shared)
{
    std::vector<std::string_view> forwardedFor;
    for (std::size_t i = 0; i < head.forwardedCount; ++i)
        forwardedFor.push_back(head.forwardedFor[i].in(base));
    std::optional<std::string_view> realIp;
    if (head.hasRealIp)
        realIp = head.realIp.in(base);
    return forwardedClient(forwardedFor, realIp, shared.settings.trustedProxies);
}

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket,
        Shared &shared,
        Worker &worker,
        const asio::ip::address &peer,
        std::string group,
        bool trusted)
        : socket_(std::move(socket))
        , shared_(shared)
        , worker_(worker)
        , peer_(peer)
        , group_(std::move(group))
        , trusted_(trusted)
        , holdsPeerSlot_(!trusted)
    {
        ++shared_.alive;
        ++worker_.sessions;
        if (shared_.metrics)
            shared_.metrics->connectionOpened();
    }
    ~Session()
    {
        {
            MutexLock lock(shared_.mutex);
            releasePeerSlot();
            MutexLock own(worker_.mutex);
            leave();
        }
        releaseSlot();
        --worker_.sessions;
        if (--shared_.alive == 0 && shared_.draining)
            shared_.drained();
    }

    // `accepted`: its place among the idle is its accept's, even when it starts on another thread.
    void start(Clock::time_point accepted)
    {
        beast::error_code ec;
        socket_.non_blocking(true, ec);
        socket_.set_option(tcp::no_delay(true), ec);
        enter(Place::Idle, accepted);
        // The request is usually there with the connection.
        serve();
    }

    // Since when it is in its place; under its worker's lock.
    Clock::rep since() const { return since_; }
    // Taken off its list; under its worker's lock.
    void detach() { leave(); }

    // Makes room for a newcomer: the connection ends without an answer, as an idle one may.
    // Called with both locks held; it is taken off its list at once, so it is chosen once.
    void evict()
    {
        leave();
        evicted_ = true;
        asio::post(worker_.io, [self = shared_from_this()] {
            self->close(ConnectionEnd::Evicted);
        });
    }

    // Makes room for a newcomer when every connection waits for a hung database: the one that
    // waited longest is closed now, without an answer.
    void preempt()
    {
        leave();
        evicted_ = true;
        asio::post(worker_.io, [self = shared_from_this()] {
            if (self->answered_ == self->requests_)
                return;
            self->answered_ = self->requests_;
            // Its score may still be stored: "not stored" would be a false answer.
            self->close(ConnectionEnd::Preempted);
        });
    }

    // No longer counted against the global limit.
    void releaseSlot()
    {
        if (holdsSlot_.exchange(false)) {
            --shared_.open;
            if (shared_.metrics)
                shared_.metrics->connectionClosed();
        }
    }

    // A draining stop begins: an idle connection goes unless its next request is there.
    void drainIfIdle()
    {
        bool idle = false;
        {
            MutexLock own(worker_.mutex);
            idle = isIdle();
        }
        beast::error_code ec;
        if (!idle || (partial_ && !partial_->bytes.empty()) || socket_.available(ec) > 0)
            return;
        ++shared_.drainClosedIdle;
        close(ConnectionEnd::Draining);
    }

    bool isIdle() const NO_THREAD_SAFETY_ANALYSIS { return place_ == Place::Idle; }

    // The request timeout has passed; on its own thread.
    void expire() { close(ConnectionEnd::Timeout); }

private:
    // Bytes of a request that came in pieces, or of requests sent ahead of their turn.
    struct Partial {
        std::string bytes;
        std::size_t parsed = 0; // taken by `head`
        std::optional<RequestHead> head;
    };
    // What an answer given later needs: the request's log fields, the answer while it is
    // written.
    struct Later {
        std::string method;
        std::string path;
        std::string client;
        unsigned version = 11;
        bool head = false;
        Response response;
        std::shared_ptr<const std::string> prepared;
        std::string header;
    };

    enum class Step { Again, Wait };

    void enter(Place p, Clock::time_point now = Clock::now())
    {
        MutexLock own(worker_.mutex);
        leave();
        place_ = p;
        since_ = now.time_since_epoch().count();
        listOf(p).pushBack(this);
    }
    void leave() NO_THREAD_SAFETY_ANALYSIS // under worker_.mutex: callers name it
    {
        if (place_ != Place::None)
            listOf(place_).remove(this);
        place_ = Place::None;
    }
    SessionList &listOf(Place p) NO_THREAD_SAFETY_ANALYSIS
    {
        return p == Place::Idle   ? worker_.idle
            : p == Place::Writing ? worker_.writing
                                  : worker_.waiting;
    }

    // Reads and answers until it has to wait: for the peer, the socket or the database.
    void serve()
    {
        while (!closed_ && serveOne() == Step::Again) { }
    }

    Step serveOne()
    {
        if (evicted_) {
            close(ConnectionEnd::Evicted);
            return Step::Wait;
        }
        if (partial_)
            return servePartial();
        beast::error_code ec;
        const std::size_t n = socket_.read_some(
            asio::buffer(worker_.readBuffer.data(), worker_.readBuffer.size()), ec);
        if (ec == asio::error::would_block)
            return waitForPeer();
        if (ec || n == 0) {
            close(ConnectionEnd::Client);
            return Step::Wait;
        }
        const char *bytes = worker_.readBuffer.data();
        RequestHead head(shared_.settings);
        std::size_t pos = 0;
        const bool done = head.feed(bytes, n, pos, ec);
        if (ec)
            return answerError(ec, head, std::string_view(bytes, n));
        if (!done) {
            // The rest comes later: keep what came, parsed again with a parser of its own.
            partial_ = std::make_unique<Partial>();
            partial_->bytes.assign(bytes, n);
            partial_->head.emplace(shared_.settings);
            partial_->head->feed(partial_->bytes.data(), n, partial_->parsed, ec);
            return Step::Again;
        }
        if (pos < n) {
            // Sent ahead of its answer: served after it.
            partial_ = std::make_unique<Partial>();
            partial_->bytes.assign(bytes + pos, n - pos);
        }
        return dispatch(head, bytes);
    }

    Step servePartial()
    {
        Partial &p = *partial_;
        if (!p.head)
            p.head.emplace(shared_.settings);
        beast::error_code ec;
        bool done = p.head->feed(p.bytes.data(), p.bytes.size(), p.parsed, ec);
        if (!done && !ec) {
            const std::size_t room = worker_.readBuffer.size();
            const std::size_t n =
                socket_.read_some(asio::buffer(worker_.readBuffer.data(), room), ec);
            if (ec == asio::error::would_block)
                return waitForPeer();
            if (ec || n == 0) {
                close(ConnectionEnd::Client);
                return Step::Wait;
            }
            if (p.bytes.size() + n > room) {
                // More than a request may hold, and the parser still wants more.
                return answerError(http::error::header_limit, *p.head, p.bytes);
            }
            p.bytes.append(worker_.readBuffer.data(), n);
            done = p.head->feed(p.bytes.data(), p.bytes.size(), p.parsed, ec);
        }
        if (ec)
            return answerError(ec, *p.head, p.bytes);
        if (!done)
            return Step::Again;
        // Its own copy: the answer may serve the next request before this returns.
        RequestHead head = std::move(*p.head);
        std::string bytes = std::move(p.bytes);
        p.bytes.assign(bytes, p.parsed);
        p.parsed = 0;
        p.head.reset();
        if (p.bytes.empty())
            partial_.reset();
        return dispatch(head, bytes.data());
    }

    Step waitForPeer()
    {
        socket_.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
                if (ec)
                    self->close(ec == asio::error::operation_aborted ? ConnectionEnd::Draining
                                                                     : ConnectionEnd::Client);
                else
                    self->serve();
            });
        return Step::Wait;
    }

    Step dispatch(const RequestHead &head, const char *base)
    {
        {
            MutexLock own(worker_.mutex);
            leave();
        }
        started_ = Clock::now();
        ++requests_;
        keepAlive_ = head.version >= 11 && head.keep_alive();
        const unsigned version = head.version;
        const bool headOnly = head.verb == http::verb::head;
        const std::string_view target = head.target.in(base);
        const std::string_view method = head.method.in(base);
        const std::string_view path = splitTarget(target).path;

        if (head.fields > shared_.settings.maxHeaderFields)
            return respondNow(plain(431, "Zu viele Kopfzeilen\n"), version, false, method, path);
        const bool get = head.verb == http::verb::get || headOnly;
        if (get && !shared_.settings.healthPath.empty() && path == shared_.settings.healthPath) {
            Response r = shared_.draining || !shared_.settings.health ? plain(503, "stopping\n")
                                                                      : shared_.settings.health();
            r.route = "healthz";
            return respondNow(std::move(r), version, headOnly, method, path);
        }
        char clientText[64];
        std::string_view client = addressText(peer_, clientText);
        std::string named;
        std::string namedGroup;
        const std::string *group = &group_;
        if (trusted_) {
            auto forwarded = namedClient(head, base, shared_);
            if (!forwarded) {
                if (!shared_.warnedNoClient.exchange(true) && shared_.settings.log) {
                    std::string line = "talo-zezez-server: " + peer_.to_string()
                        + " is a trusted proxy but named no client (X-Forwarded-For or "
                          "X-Real-IP): refused\n";
                    std::fwrite(line.data(), 1, line.size(), stderr);
                }
                return respondNow(
                    plain(400, "Kein Client genannt\n"), version, false, method, path);
            }
            named = std::move(*forwarded);
            namedGroup = limitGroup(named);
            client = named;
            group = &namedGroup;
        }
        if (!get)
            return respondNow(plain(405, "Nur GET\n"), version, false, method, path, client);

        const Request request{target, client, *group, headOnly};
        ReadyAnswer ready;
        if (shared_.handler.answerNow(request, ready)) {
            answered_ = requests_;
            countAndLog(ready.route, ready.status, client, method, path, ready.body->size());
            const std::string_view body = *ready.body;
            return send(ready.status,
                ready.contentType,
                body,
                version,
                headOnly,
                std::move(ready.body),
                nullptr);
        }

        // Answered later (a submission) or at once from inside handle().
        later_ = std::make_unique<Later>();
        later_->method.assign(method.substr(0, 16));
        later_->path.assign(path.substr(0, 200));
        later_->client.assign(client);
        later_->version = version;
        later_->head = headOnly;
        inHandler_ = true;
        const auto request_ = requests_;
        shared_.handler.handle(request, [self = shared_from_this(), request_](Response r) mutable {
            self->respondLater(std::move(r), request_);
        });
        inHandler_ = false;
        if (answerInHand_) {
            answerInHand_ = false;
            answered_ = requests_;
            return finishLater(std::move(later_->response));
        }
        if (answered_ != requests_)
            enter(Place::Waiting);
        return Step::Wait;
    }

    static std::string_view addressText(const asio::ip::address &a, char (&out)[64])
    {
        if (a.is_v4()) {
            const auto b = a.to_v4().to_bytes();
            char *p = out;
            for (std::size_t i = 0; i < 4; ++i) {
                if (i)
                    *p++ = '.';
                p = std::to_chars(p, out + sizeof out, static_cast<unsigned>(b[i])).ptr;
            }
            return {out, static_cast<std::size_t>(p - out)};
        }
        const std::string s = a.to_string();
        const std::size_t n = std::min(s.size(), sizeof out);
        std::copy_n(s.data(), n, out);
        return {out, n};
    }

    // From handle(): on this thread inside it, on this thread later, or on the writer's.
    void respondLater(Response r, std::uint64_t request)
    {
        // inHandler_ is this thread's: asked only on it.
        if (worker_.io.get_executor().running_in_this_thread() && inHandler_) {
            later_->response = std::move(r);
            answerInHand_ = true;
            return;
        }
        asio::post(worker_.io, [self = shared_from_this(), r = std::move(r), request]() mutable {
            // Answered already when it was preempted.
            if (self->answered_ == request || self->closed_)
                return;
            self->answered_ = request;
            self->finishDeferred(std::move(r));
        });
    }

    void finishDeferred(Response r)
    {
        {
            MutexLock own(worker_.mutex);
            leave();
        }
        if (!later_)
            return;
        if (finishLater(std::move(r)) == Step::Again)
            serve();
    }

    Step finishLater(Response r)
    {
        // Neither "stored" nor "not stored" would be true: no answer at all.
        if (r.unanswered) {
            close(ConnectionEnd::Unanswered);
            return Step::Wait;
        }
        Later &l = *later_;
        l.response = std::move(r);
        countAndLog(l.response.route,
            l.response.status,
            l.client,
            l.method,
            l.path,
            l.response.content().size());
        const std::string_view body = l.response.content();
        const std::string_view type = l.response.contentType;
        return send(l.response.status, type, body, l.version, l.head, nullptr, &l);
    }

    // An answer given before the request reached the site (or in place of it).
    Step respondNow(Response r,
        unsigned version,
        bool headOnly,
        std::string_view method,
        std::string_view path,
        std::string_view client = {})
    {
        answered_ = requests_;
        char clientText[64];
        if (client.empty())
            client = addressText(peer_, clientText);
        later_ = std::make_unique<Later>();
        later_->version = version;
        later_->head = headOnly;
        countAndLog(r.route, r.status, client, method, path, r.content().size());
        later_->response = std::move(r);
        const std::string_view body = later_->response.content();
        return send(later_->response.status,
            later_->response.contentType,
            body,
            version,
            headOnly,
            nullptr,
            later_.get());
    }

    // Every answer is counted and logged here, once, when it is about to be written.
    void countAndLog(const char *route,
        int status,
        std::string_view client,
        std::string_view method,
        std::string_view path,
        std::size_t bytes)
    {
        if (shared_.metrics)
            shared_.metrics->request(route, status, Clock::now() - started_);
        answeredInStop_ = shared_.draining;
        if (answeredInStop_)
            ++shared_.drainAnswered;
        logLine(worker_, shared_, client, method, path, status, bytes, started_);
    }

    Step answerError(beast::error_code ec, const RequestHead &head, std::string_view bytes)
    {
        int status = 400;
        const char *why = "-malformed";
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            status = 431;
            why = "-header-too-large";
        } else if (ec == http::error::body_limit) {
            status = 413;
            why = "-body-too-large";
        }
        {
            MutexLock own(worker_.mutex);
            leave();
        }
        started_ = Clock::now();
        keepAlive_ = false;
        // The request line may be parsed already, or not yet. `head` and `bytes` may be the
        // pieces kept so far: read before they go.
        const bool old = (head.requestLine && head.version == 10) || sniffVersion(bytes) == 10;
        partial_.reset();
        char clientText[64];
        const std::string_view client = addressText(peer_, clientText);
        countAndLog("bad_request", status, client, "-", why, 0);
        later_ = std::make_unique<Later>();
        later_->response = plain(status, "");
        return send(
            status, later_->response.contentType, {}, old ? 10 : 11, false, nullptr, later_.get());
    }

    // The header built in the thread's buffer and the body as it is, in one gathered write
    // that usually completes at once; what the socket does not take is kept and sent later.
    Step send(int status,
        std::string_view contentType,
        std::string_view body,
        unsigned version,
        bool headOnly,
        std::shared_ptr<const std::string> prepared,
        Later *later)
    {
        if (shared_.draining && !partial_)
            keepAlive_ = false;
        std::string &h = worker_.header;
        h.clear();
        h += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
        char number[24];
        h.append(number, std::to_chars(number, number + sizeof number, status).ptr);
        h += ' ';
        const auto reason = http::obsolete_reason(static_cast<http::status>(status));
        h.append(reason.data(), reason.size());
        h += "\r\nServer: talo-zezez-server\r\nContent-Type: ";
        h += contentType;
        h += "\r\nContent-Length: ";
        h.append(number, std::to_chars(number, number + sizeof number, body.size()).ptr);
        if (status == 405)
            h += "\r\nAllow: GET, HEAD";
        if (!keepAlive_)
            h += "\r\nConnection: close";
        h += "\r\n\r\n";
        if (headOnly)
            body = {};

        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(h), asio::buffer(body.data(), body.size())};
        beast::error_code ec;
        const std::size_t sent = socket_.write_some(buffers, ec);
        if (ec == asio::error::would_block)
            ec = {};
        if (ec) {
            close(ConnectionEnd::Error);
            return Step::Wait;
        }
        if (sent == h.size() + body.size())
            return afterAnswer();

        // The rest waits for the socket: keep it with the session until it is sent.
        if (!later) {
            later_ = std::make_unique<Later>();
            later = later_.get();
        }
        later->prepared = std::move(prepared);
        if (sent < h.size()) {
            later->header.assign(h, sent);
        } else {
            later->header.clear();
            body.remove_prefix(sent - h.size());
        }
        enter(Place::Writing);
        const std::array<asio::const_buffer, 2> rest{
            asio::buffer(later->header), asio::buffer(body.data(), body.size())};
        asio::async_write(
            socket_, rest, [self = shared_from_this()](beast::error_code writeEc, std::size_t) {
                {
                    MutexLock own(self->worker_.mutex);
                    self->leave();
                }
                if (writeEc) {
                    self->close(ConnectionEnd::Error);
                    return;
                }
                if (self->afterAnswer() == Step::Again)
                    self->serve();
            });
        return Step::Wait;
    }

    Step afterAnswer()
    {
        later_.reset();
        // While stopping, what the peer sent ahead is still answered, then the connection ends.
        if (!keepAlive_ || evicted_ || (shared_.draining && !partial_)) {
            // An answer given before the stop and still being written when it began: the
            // connection ends as an idle one, and the stop's summary counts it so.
            if (keepAlive_ && !evicted_ && !answeredInStop_)
                ++shared_.drainClosedIdle;
            close(evicted_                           ? ConnectionEnd::Evicted
                    : shared_.draining && keepAlive_ ? ConnectionEnd::Draining
                                                     : ConnectionEnd::Answered);
            return Step::Wait;
        }
        enter(Place::Idle);
        if (partial_)
            return Step::Again;
        // Nothing sent ahead: wait for the peer's next request without holding a buffer.
        return waitForPeer();
    }

    void close(ConnectionEnd why)
    {
        if (closed_)
            return;
        closed_ = true;
        if (shared_.metrics)
            shared_.metrics->connectionEnded(why);
        // The peer may connect again as soon as it sees the end, before this object is gone,
        // so its slots are free before the socket closes; and a closed connection whose
        // submission still waits for the database takes no slot.
        {
            MutexLock lock(shared_.mutex);
            releasePeerSlot();
            MutexLock own(worker_.mutex);
            leave();
        }
        releaseSlot();
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
        partial_.reset();
    }

    void releasePeerSlot() REQUIRES(shared_.mutex)
    {
        if (!holdsPeerSlot_)
            return;
        holdsPeerSlot_ = false;
        shared_.perPeer.release(group_);
    }

    friend class SessionList;

    tcp::socket socket_;
    Shared &shared_;
    Worker &worker_;
    const asio::ip::address peer_;
    const std::string group_;
    const bool trusted_;
    std::unique_ptr<Partial> partial_;
    std::unique_ptr<Later> later_;
    Clock::time_point started_{};
    std::uint64_t requests_ = 0; // requests read on this connection
    std::uint64_t answered_ = 0; // the last of them answered
    bool keepAlive_ = false;
    bool answeredInStop_ = false; // the last answer was given while the server stops
    bool closed_ = false;
    bool inHandler_ = false;
    bool answerInHand_ = false;
    std::atomic<bool> evicted_{false};
    std::atomic<bool> holdsSlot_{true}; // counted in shared_.open
    bool holdsPeerSlot_ GUARDED_BY(shared_.mutex); // admit() counted it
    // Its place in its worker's lists, under the worker's lock (which other threads take to
    // find one to close: the analysis cannot follow a session's reference to its worker).
    Place place_ = Place::None;
    Clock::rep since_ = 0;
    Session *prev_ = nullptr;
    Session *next_ = nullptr;
};

void SessionList::pushBack(Session *s)
{
    // Usually the newest; a connection accepted by another thread may arrive a little late
    // and goes before those it is older than.
    Session *after = last_;
    while (after && after->since_ > s->since_)
        after = after->prev_;
    s->prev_ = after;
    s->next_ = after ? after->next_ : first_;
    (after ? after->next_ : first_) = s;
    (s->next_ ? s->next_->prev_ : last_) = s;
}

void SessionList::remove(Session *s)
{
    (s->prev_ ? s->prev_->next_ : first_) = s->next_;
    (s->next_ ? s->next_->prev_ : last_) = s->prev_;
    s->prev_ = s->next_ = nullptr;
}

template <typename F>
void SessionList::forEach(F f) const
{
    for (Session *s = first_; s; s = s->next_)
        f(s);
}

class Listener
{
public:
    Listener(tcp::acceptor &acceptor, Shared &shared, Worker &worker)
        : acceptor_(acceptor)
        , shared_(shared)
        , worker_(worker)
        , retry_(worker.io)
    {
    }

    void accept()
    {
        beast::error_code ec;
        acceptor_.non_blocking(true, ec);
        waitForConnections();
    }
    void stop()
    {
        beast::error_code ec;
        acceptor_.close(ec);
        retry_.cancel();
    }

private:
    void waitForConnections()
    {
        acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
            if (!ec)
                acceptWaiting();
        });
    }

    // Takes what is waiting, each stamped the moment it is taken, so that the idle order
    // across threads is the order of arrival.
    void acceptWaiting()
    {
        for (int i = 0; i < 64 && acceptor_.is_open(); ++i) {
            // Into the thread with the fewest connections (this one when it is among them),
            // so that a burst of connections does not all land where the accept happened.
            Worker *target = &worker_;
            for (auto &w : shared_.workers) {
                if (w->sessions.load(std::memory_order_relaxed)
                    < target->sessions.load(std::memory_order_relaxed))
                    target = w.get();
            }
            beast::error_code ec;
            tcp::socket socket(target->io);
            Clock::time_point now;
            std::optional<Admitted> admitted;
            {
                // The threads take from one queue in turn, so that the stamps keep its order,
                // and admit in that order too: else a thread slow to count its connection
                // could let a later one of the same address take the last slot.
                MutexLock order(shared_.acceptMutex);
                acceptor_.accept(socket, ec);
                now = Clock::now();
                if (!ec)
                    admitted = admitOne(socket);
            }
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                break;
            if (ec == asio::error::connection_aborted)
                continue;
            if (ec) {
                if (!acceptor_.is_open())
                    return;
                // Out of descriptors or memory: pause instead of spinning on the error.
                retry_.expires_after(std::chrono::milliseconds(50));
                retry_.async_wait([this](beast::error_code waitEc) {
                    if (!waitEc)
                        waitForConnections();
                });
                return;
            }
            if (admitted)
                start(std::move(socket), std::move(*admitted), *target, now);
        }
        if (acceptor_.is_open())
            waitForConnections();
    }

    struct Admitted {
        asio::ip::address peer;
        std::string group;
        bool trusted = false;
    };

    // Counts a new connection against the limits, or closes it.
    std::optional<Admitted> admitOne(tcp::socket &socket)
    {
        beast::error_code peerEc;
        const auto endpoint = socket.remote_endpoint(peerEc);
        Admitted a;
        a.peer = peerEc ? asio::ip::address() : endpoint.address();
        a.trusted = !peerEc && shared_.trusted(a.peer);
        a.group = groupOf(a.peer);
        if (shared_.draining && shared_.metrics)
            shared_.metrics->connectionRefused(ConnectionRefusal::Stopping);
        if (shared_.draining || !admit(a.group, a.trusted)) {
            beast::error_code ignored;
            socket.close(ignored);
            return std::nullopt;
        }
        return a;
    }

    void start(tcp::socket socket, Admitted a, Worker &w, Clock::time_point accepted)
    {
        auto session = std::make_shared<Session>(
            std::move(socket), shared_, w, a.peer, std::move(a.group), a.trusted);
        if (&w == &worker_)
            session->start(accepted);
        else
            asio::post(w.io, [session = std::move(session), accepted] {
                session->start(accepted);
            });
    }

    // One address gets its share of connections; when all are taken, the connection that has
    // waited longest for a request makes room, so that a newcomer is still answered.
    // A trusted proxy carries many clients: only the global limit applies to it.
    bool admit(const std::string &group, bool trusted)
    {
        std::shared_ptr<Session> victim; // released only after the lock
        {
            MutexLock lock(shared_.mutex);
            if (!trusted && shared_.perPeer.full(group)) {
                if (shared_.metrics)
                    shared_.metrics->connectionRefused(ConnectionRefusal::PerAddress);
                return false;
            }
            if (shared_.open.load() >= shared_.settings.maxConnections) {
                victim = chooseVictim();
                if (!victim) {
                    if (shared_.metrics)
                        shared_.metrics->connectionRefused(ConnectionRefusal::NoRoom);
                    return false;
                }
                // It is on its way out: the next newcomer must not count it again.
                victim->releaseSlot();
                if (shared_.metrics)
                    shared_.metrics->evicted();
            }
            if (!trusted)
                shared_.perPeer.take(group);
            ++shared_.open;
        }
        return true;
    }

    // The worker whose list (idle or waiting) starts with the oldest session, and its time.
    Worker *oldest(SessionList Worker::*list, Clock::rep &since) REQUIRES(shared_.mutex)
    {
        Worker *found = nullptr;
        for (auto &w : shared_.workers) {
            MutexLock own(w->mutex);
            Session *s = ((*w).*list).front();
            if (s && (!found || s->since() < since)) {
                found = w.get();
                since = s->since();
            }
        }
        return found;
    }

    // Takes the front of `list` in `w` (still the oldest there) if it still lives.
    std::shared_ptr<Session> take(Worker &w, SessionList Worker::*list, bool preempt)
        REQUIRES(shared_.mutex)
    {
        MutexLock own(w.mutex);
        Session *s = (w.*list).front();
        // A session whose last owner is gone waits in its destructor for the lock held here.
        auto victim = s ? s->weak_from_this().lock() : nullptr;
        if (!victim)
            return nullptr;
        if (preempt)
            victim->preempt();
        else
            victim->evict();
        return victim;
    }

    // First the connection idle longest, if it has had time to send its request (a polling
    // browser that just asked stays); else the submission that has waited longest for the
    // database, told now that it was not stored; else the idle one that only just connected.
    // Each thread keeps its sessions in idle order, so this looks at one per thread.
    std::shared_ptr<Session> chooseVictim() REQUIRES(shared_.mutex)
    {
        const auto fresh =
            (Clock::now() - std::chrono::milliseconds(200)).time_since_epoch().count();
        Clock::rep idleSince = 0;
        Clock::rep waitingSince = 0;
        Worker *idle = oldest(&Worker::idle, idleSince);
        Worker *waiting = oldest(&Worker::waiting, waitingSince);
        std::shared_ptr<Session> victim;
        if (idle && idleSince < fresh)
            victim = take(*idle, &Worker::idle, false);
        if (!victim && waiting)
            victim = take(*waiting, &Worker::waiting, true);
        if (!victim && idle)
            victim = take(*idle, &Worker::idle, false);
        return victim;
    }

    tcp::acceptor &acceptor_;
    Shared &shared_;
    Worker &worker_;
    asio::steady_timer retry_;
};

// Closes what has waited longer than the request timeout for a request, or for the peer to
// take its answer; the lists are in that order, so it looks only at their fronts.
void sweep(Shared &shared, Worker &w)
{
    const auto timeout = shared.settings.requestTimeout;
    const auto limit = (Clock::now() - timeout).time_since_epoch().count();
    std::vector<std::shared_ptr<Session>> expired;
    {
        MutexLock own(w.mutex);
        for (SessionList *list : {&w.idle, &w.writing}) {
            for (Session *s = list->front(); s && s->since() <= limit;) {
                auto live = s->weak_from_this().lock();
                s->detach();
                if (live)
                    expired.push_back(std::move(live));
                s = list->front();
            }
        }
    }
    for (auto &s : expired)
        s->expire();
    const auto every = std::clamp<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(timeout) / 8,
        std::chrono::milliseconds(10),
        std::chrono::milliseconds(250));
    w.sweep.expires_after(every);
    w.sweep.async_wait([&shared, &w](beast::error_code ec) {
        if (!ec)
            sweep(shared, w);
    });
}

} // namespace

struct HttpServer::Impl {
    Impl(Handler &handler, HttpSettings settings, Metrics *metrics)
        : shared{handler, std::move(settings), metrics}
    {
        const std::size_t buffer = 2 * shared.settings.maxHeaderBytes + 4096;
        for (int i = 0; i < std::max(shared.settings.threads, 1); ++i)
            shared.workers.push_back(std::make_unique<Worker>(buffer));
    }
    ~Impl()
    {
        // The sessions go with their event loops, before the lists they are on.
        for (auto &w : shared.workers)
            w->acceptors.clear();
        listeners.clear();
        deadline.reset();
        for (auto &w : shared.workers)
            w.reset();
    }
    Shared shared;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<tcp::endpoint> endpoints;
    unsigned short port = 0;
    std::unique_ptr<asio::steady_timer> deadline;
};

HttpServer::HttpServer(Handler &handler, HttpSettings settings, Metrics *metrics)
    : impl_(std::make_unique<Impl>(handler, std::move(settings), metrics))
{
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::listen(std::string &error)
{
    auto &workers = impl_->shared.workers;
    unsigned short port = impl_->shared.settings.port;
    for (const auto &text : impl_->shared.settings.addresses) {
        beast::error_code ec;
        const auto address = asio::ip::make_address(text, ec);
        if (ec) {
            error = "invalid listen address " + text;
            return false;
        }
        tcp::acceptor acceptor(workers.front()->io);
        const tcp::endpoint endpoint(address, port);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec && address.is_v6())
            acceptor.set_option(asio::ip::v6_only(true), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // Every other thread accepts on the same socket, through a descriptor of its own.
        std::vector<tcp::acceptor> copies;
        for (std::size_t i = 1; !ec && i < workers.size(); ++i) {
            const int fd = ::dup(acceptor.native_handle());
            if (fd < 0) {
                ec = beast::error_code(errno, boost::system::system_category());
                break;
            }
            copies.emplace_back(workers[i]->io);
            copies.back().assign(endpoint.protocol(), fd, ec);
        }
        if (ec) {
            const std::string why = text + " port " + std::to_string(port) + ": " + ec.message();
            if (!error.empty())
                error += "; ";
            error += why;
            std::fprintf(stderr, "talo-zezez-server: cannot listen on %s\n", why.c_str());
            continue;
        }
        // With port 0, the other addresses take the port the first one got.
        port = acceptor.local_endpoint().port();
        workers.front()->acceptors.push_back(std::move(acceptor));
        for (std::size_t i = 1; i < workers.size(); ++i)
            workers[i]->acceptors.push_back(std::move(copies[i - 1]));
    }
    if (workers.front()->acceptors.empty())
        return false;
    impl_->port = port;
    error.clear();
    return true;
}

unsigned short HttpServer::port() const
{
    return impl_->port;
}

int HttpServer::openConnections() const
{
    return impl_->shared.open.load();
}

void HttpServer::post(std::function<void()> work)
{
    asio::post(impl_->shared.workers.front()->io, std::move(work));
}

void HttpServer::run(bool handleSignals)
{
    Shared &shared = impl_->shared;
    for (auto &w : shared.workers) {
        for (auto &a : w->acceptors) {
            impl_->listeners.push_back(std::make_unique<Listener>(a, shared, *w));
            impl_->listeners.back()->accept();
        }
        sweep(shared, *w);
    }
    Worker &first = *shared.workers.front();
    asio::signal_set signals(first.io);
    if (handleSignals) {
        signals.add(SIGINT);
        signals.add(SIGTERM);
        signals.async_wait([this](beast::error_code ec, int signal) {
            if (!ec)
                drain(signal == SIGINT ? "SIGINT" : "SIGTERM");
        });
    }
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < shared.workers.size(); ++i)
        helpers.emplace_back([w = shared.workers[i].get()] {
            w->io.run();
            w->flushLog();
        });
    first.io.run();
    first.flushLog();
    for (auto &t : helpers)
        t.join();
}

void HttpServer::stop()
{
    impl_->shared.stopAll();
}

void HttpServer::drain(const char *why)
{
    Shared &shared = impl_->shared;
    if (shared.drainBegun.exchange(true))
        return;
    shared.drainStarted = Clock::now();
    shared.draining = true; // after its start time: whoever sees it may read that
    int waiting = 0;
    for (auto &w : shared.workers) {
        MutexLock own(w->mutex);
        w->waiting.forEach([&](Session *) {
            ++waiting;
        });
    }
    if (shared.settings.logStop) {
        std::fprintf(stderr,
            "talo-zezez-server: stopping on %s: no new connections; %d open, %d waiting for the "
            "database; ending within %.1f s\n",
            why,
            shared.alive.load(),
            waiting,
            std::chrono::duration<double>(shared.settings.stopDeadline).count());
    }
    // Each thread closes its own listening sockets and idle connections.
    for (auto &w : shared.workers) {
        asio::post(w->io, [&shared, worker = w.get()] {
            for (auto &a : worker->acceptors) {
                beast::error_code ec;
                a.close(ec);
            }
            std::vector<std::shared_ptr<Session>> idle;
            {
                MutexLock own(worker->mutex);
                worker->idle.forEach([&](Session *s) {
                    if (auto live = s->weak_from_this().lock())
                        idle.push_back(std::move(live));
                });
            }
            for (auto &s : idle)
                s->drainIfIdle();
            idle.clear();
            if (shared.alive.load() == 0)
                shared.drained();
        });
    }
    Worker &first = *shared.workers.front();
    asio::post(first.io, [this, &shared, &first] {
        impl_->deadline = std::make_unique<asio::steady_timer>(first.io);
        impl_->deadline->expires_at(shared.drainStarted + shared.settings.stopDeadline);
        impl_->deadline->async_wait([&shared](beast::error_code ec) {
            if (ec || shared.ended.exchange(true))
                return;
            shared.leftOpen = shared.alive.load();
            shared.drainSeconds =
                std::chrono::duration<double>(Clock::now() - shared.drainStarted).count();
            shared.stopAll();
        });
    });
}

StopCounts HttpServer::stopCounts() const
{
    const Shared &shared = impl_->shared;
    StopCounts c;
    c.drained = shared.draining.load();
    if (c.drained)
        c.began = shared.drainStarted;
    c.seconds = shared.drainSeconds.load();
    c.answered = shared.drainAnswered.load();
    c.closedIdle = shared.drainClosedIdle.load();
    c.leftOpen = shared.leftOpen.load();
    return c;
}

} // namespace talo::server
