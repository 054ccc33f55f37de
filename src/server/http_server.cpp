/*
 * Accepts TCP connections, reads HTTP requests from them and sends back what the Site answers, on
 * one io_context that several threads may run. A Listener per bound address admits or refuses a
 * new socket and hands an admitted one to a Session, which goes from read() through onRead(),
 * finish() and write() back to read() until it closes. A Session has its own strand and lives as
 * long as a handler holds it. Listeners and sessions meet in Shared, whose map and list are
 * guarded by its mutex. listen() has to succeed before run(), which blocks until stop().
 */
#include "server/http_server.h"

#include "server/request.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace talo::server
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace
{

class Session;

// Listeners and sessions keep a reference to this, so it has to outlive them. `open` counts
// Session objects, while `perPeer` counts slots: a closed session gives its slot back before it
// leaves `open`.
struct Shared {
    Shared(Site &s, HttpSettings h)
        : site(s)
        , settings(std::move(h))
    {
    }
    Site &site;
    HttpSettings settings;
    std::atomic<int> open{0};

    // Connections per client address, and every open session, oldest first.
    std::mutex mutex;
    std::unordered_map<std::string, int> perPeer;
    // The pointers own nothing. Holding the mutex keeps a listed session's memory valid, because
    // its destructor needs the same mutex to take it off the list.
    std::list<Session *> sessions; // each removes itself before it goes
};

// Keeps a log line on one line and within bounds whatever a client sent.
void appendBounded(std::string &line, std::string_view text, std::size_t max)
{
    for (char c : text.substr(0, max)) {
        // Where char is signed, a byte such as 0xE9 would be negative without the cast, pass for a
        // control character and become '?'.
        const auto b = static_cast<unsigned char>(c);
        line.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
}

void logLine(const Shared &shared,
    std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes)
{
    if (!shared.settings.log)
        return;
    // Never the query: it carries names and keys. One write per line keeps lines whole.
    std::string line;
    // Enough for the longest line: 64 + 16 + 200 bytes of text, 5 separators, at most 11
    // characters of status and 20 of size make 316.
    line.reserve(320);
    appendBounded(line, peer, 64);
    line += ' ';
    appendBounded(line, method, 16);
    line += ' ';
    appendBounded(line, path, 200);
    line += ' ';
    line += std::to_string(status);
    line += ' ';
    line += std::to_string(bytes);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

Response plain(int status, std::string body)
{
    return {status, "text/plain; charset=utf-8", std::move(body), nullptr};
}

std::string statusLine(unsigned version, int status)
{
    std::string out = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    out += std::to_string(status);
    out += ' ';
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    return out;
}

// One connection, with at most one read or write under way, so that parser, response and header
// can be members used again for the next request. idle_ and evicted_ are atomic because admit()
// reaches them from other threads.
class Session : public std::enable_shared_from_this<Session>
{
public:
    // The buffer may grow to twice the header limit, 16384 bytes for a limit of 8192; beyond that
    // the read fails with buffer_overflow, which is answered with 431.
    Session(tcp::socket socket, Shared &shared, std::string peer)
        : stream_(std::move(socket))
        , shared_(shared)
        , buffer_(2 * shared.settings.maxHeaderBytes)
        , peer_(std::move(peer))
    {
        ++shared_.open;
    }
    // Takes the mutex, so the last reference to a session must not be dropped by a thread that
    // already holds it.
    ~Session()
    {
        {
            std::lock_guard lock(shared_.mutex);
            if (registered_)
                shared_.sessions.erase(self_);
            releasePeerSlot();
        }
        --shared_.open;
    }

    // Separate from the constructor because read() calls shared_from_this(), which needs a
    // shared_ptr to own the object already.
    void start()
    {
        {
            std::lock_guard lock(shared_.mutex);
            self_ = shared_.sessions.insert(shared_.sessions.end(), this);
            registered_ = true;
        }
        read();
    }

    // Waiting for a request (not answering one), and not yet told to go.
    bool idle() const { return idle_.load() && !evicted_.load(); }

    // Makes room for a newcomer: the connection ends without an answer, as an idle one may.
    void evict()
    {
        // Set at once, so that idle() turns false and the next newcomer picks another session. The
        // close itself is posted: it belongs on this connection's strand, and it takes the mutex
        // that admit() holds during this call.
        evicted_ = true;
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->close();
        });
    }

private:
    void read()
    {
        // A parser takes one message, so each request gets a new one. Bytes of a following request
        // that came along stay in buffer_ for the next round.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_.settings.maxHeaderBytes));
        parser_->body_limit(4096);
        // Runs from here, not from the first byte, so it also limits how long a kept connection
        // may stay silent between requests.
        stream_.expires_after(shared_.settings.requestTimeout);
        idle_ = true;
        http::async_read(stream_,
            buffer_,
            *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->onRead(ec);
            });
    }

    void onRead(beast::error_code ec)
    {
        idle_ = false;
        // These end without an answer, since the client is gone, too slow or told to go. A request
        // that arrived whole after evict() is dropped here too.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout
            || ec == asio::error::connection_reset || ec == asio::error::eof
            || ec == asio::error::operation_aborted || evicted_) {
            close();
            return;
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            answerError(431, "request header too large");
            return;
        }
        if (ec == http::error::body_limit) {
            answerError(413, "request body too large");
            return;
        }
        if (ec) {
            answerError(400, "malformed request");
            return;
        }

        const auto &req = parser_->get();
        // HTTP/1.0 connections are closed after one answer, even when the client asks to keep
        // them.
        keepAlive_ = req.version() >= 11 && req.keep_alive();
        const unsigned version = req.version();
        const bool head = req.method() == http::verb::head;
        // Points into parser_, which stays untouched until the next read(), and that comes only
        // after the answer is written. The callback below holds `self`, so the view and peer_ stay
        // valid while the answer is pending.
        const std::string_view target(req.target().data(), req.target().size());
        method_.assign(
            req.method_string().data(), std::min<std::size_t>(req.method_string().size(), 16));
        path_.assign(splitTarget(target).path.substr(0, 200));

        if (static_cast<std::size_t>(std::distance(req.begin(), req.end()))
            > shared_.settings.maxHeaderFields) {
            finish(plain(431, "Zu viele Kopfzeilen\n"), version, false);
            return;
        }
        if (req.method() != http::verb::get && !head) {
            finish(plain(405, "Nur GET\n"), version, false);
            return;
        }
        // A submission is answered from the writer's thread: back onto this connection's strand
        // (at once when the answer is ready on it already).
        shared_.site.handle(
            {target, peer_, head}, [self = shared_from_this(), version, head](Response r) mutable {
                asio::dispatch(self->stream_.get_executor(),
                    [self, r = std::move(r), version, head]() mutable {
                        self->finish(std::move(r), version, head);
                    });
            });
    }

    void finish(Response r, unsigned version, bool headOnly)
    {
        logLine(shared_, peer_, method_, path_, r.status, r.content().size());
        write(std::move(r), version, headOnly);
    }

    // For input that gave no usable request: the log shows "-" as the method and the reason in
    // place of the path. The connection has to end, because where the next request would begin is
    // unknown.
    void answerError(int status, const char *why)
    {
        keepAlive_ = false;
        logLine(shared_, peer_, "-", why, status, 0);
        write(plain(status, ""), 11, false);
    }

    // The answer is the header built here and the body as it is, in one gathered write: a
    // prepared list goes out without a copy.
    void write(Response r, unsigned version, bool headOnly)
    {
        response_ = std::move(r);
        // Taken after the move into response_: a short string keeps its characters inside the
        // object, so a view of the body in `r` would not follow it. response_ and header_ are
        // members because the buffers have to stay valid until the write completes.
        const std::string_view body = response_.content();
        header_ = statusLine(version, response_.status);
        header_ += "Server: talo-zezez-server\r\nContent-Type: ";
        header_ += response_.contentType;
        header_ += "\r\nContent-Length: ";
        header_ += std::to_string(body.size());
        if (response_.status == 405)
            header_ += "\r\nAllow: GET, HEAD";
        if (!keepAlive_)
            header_ += "\r\nConnection: close";
        header_ += "\r\n\r\n";
        // HEAD gets the Content-Length of the full body but an empty second buffer.
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(header_),
            headOnly ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
        // Starts the time anew; otherwise the deadline set for reading would cut off the write.
        stream_.expires_after(shared_.settings.requestTimeout);
        asio::async_write(
            stream_, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                // Lets go of the body now, so that a waiting connection does not keep a prepared
                // list in memory.
                self->response_ = {};
                if (ec || !self->keepAlive_ || self->evicted_)
                    self->close();
                else
                    self->read();
            });
    }

    // May run twice for one session: after evict() it cancels the pending read, whose handler then
    // closes again. Errors of the shutdown are ignored, as the client may have gone first. The
    // mutex must not be held by the caller.
    void close()
    {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
        // The address may connect again at once, before this object is gone.
        std::lock_guard lock(shared_.mutex);
        releasePeerSlot();
    }

    // Called with shared_.mutex held.
    void releasePeerSlot()
    {
        // Both close() and the destructor come here; the flag makes the second call do nothing, so
        // that one connection is never subtracted twice.
        if (!holdsPeerSlot_)
            return;
        holdsPeerSlot_ = false;
        const auto it = shared_.perPeer.find(peer_);
        // The entry goes with its last connection, so the map does not grow with every address
        // ever seen.
        if (it != shared_.perPeer.end() && --it->second <= 0)
            shared_.perPeer.erase(it);
    }

    beast::tcp_stream stream_;
    Shared &shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Response response_;
    std::string header_;
    const std::string peer_;
    std::string method_;
    std::string path_;
    bool keepAlive_ = false;
    std::atomic<bool> idle_{false};
    std::atomic<bool> evicted_{false};
    bool registered_ = false;
    bool holdsPeerSlot_ = true; // admit() counted it
    std::list<Session *>::iterator self_;
};

// Accepts on one address, one socket at a time: the next accept starts only when onAccept() is
// done with the last one or the pause after an error is over.
class Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener(asio::io_context &io, tcp::acceptor acceptor, Shared &shared)
        : io_(io)
        , acceptor_(std::move(acceptor))
        , shared_(shared)
        , retry_(io)
    {
    }

    void start() { accept(); }
    void stop()
    {
        beast::error_code ec;
        acceptor_.close(ec);
        retry_.cancel();
    }

private:
    void accept()
    {
        // The new socket gets a strand of its own, which keeps its handlers from running at the
        // same time on two threads.
        acceptor_.async_accept(asio::make_strand(io_),
            [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                self->onAccept(ec, std::move(s));
            });
    }

    void onAccept(beast::error_code ec, tcp::socket socket)
    {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            // Out of descriptors or memory: pause instead of spinning on the error.
            retry_.expires_after(std::chrono::milliseconds(50));
            retry_.async_wait([self = shared_from_this()](beast::error_code waitEc) {
                if (!waitEc)
                    self->accept();
            });
            return;
        }
        beast::error_code peerEc;
        const auto endpoint = socket.remote_endpoint(peerEc);
        // Connections whose address cannot be read share the name "?" and so one limit.
        std::string peer = peerEc ? std::string("?") : endpoint.address().to_string();
        if (admit(peer)) {
            std::make_shared<Session>(std::move(socket), shared_, std::move(peer))->start();
        } else {
            beast::error_code ignored;
            socket.close(ignored);
        }
        accept();
    }

    // One address gets its share of connections; when all are taken, the connection that has
    // waited longest for a request makes room, so that a newcomer is still answered.
    bool admit(const std::string &peer)
    {
        // Declared outside the locked block on purpose: if this became the last reference,
        // ~Session would lock the same mutex and hang.
        std::shared_ptr<Session> victim; // released only after the lock
        {
            std::lock_guard lock(shared_.mutex);
            const auto it = shared_.perPeer.find(peer);
            // Checked before anything is evicted, so an address that has used up its share cannot
            // push out others.
            if (it != shared_.perPeer.end() && it->second >= shared_.settings.maxPerPeer)
                return false;
            // Evicting only posts the close, so the count may pass the limit for a moment: with
            // 4096 of 4096 open, the newcomer is number 4097 until the victim is destroyed.
            if (shared_.open.load() >= shared_.settings.maxConnections) {
                for (Session *s : shared_.sessions) {
                    // A session whose last owner is gone waits in its destructor for this lock.
                    if (s->idle())
                        victim = s->weak_from_this().lock();
                    if (victim)
                        break;
                }
                if (!victim)
                    return false;
                victim->evict();
            }
            // Counted under the same lock as the check, so two listeners cannot both give away an
            // address's last slot. The Session made next takes over the duty to release it.
            ++shared_.perPeer[peer];
        }
        return true;
    }

    asio::io_context &io_;
    tcp::acceptor acceptor_;
    Shared &shared_;
    asio::steady_timer retry_;
};

} // namespace

// `shared` has to stay declared before `io`. The constructor of `io` reads the thread count from
// it, and `io`, destroyed first, frees the handlers still waiting and with them sessions whose
// destructors use `shared`.
struct HttpServer::Impl {
    Impl(Site &site, HttpSettings settings)
        : shared{site, std::move(settings)}
        , io(std::max(shared.settings.threads, 1))
    {
    }
    Shared shared;
    asio::io_context io;
    std::vector<std::shared_ptr<Listener>> listeners;
    unsigned short port = 0;
};

HttpServer::HttpServer(Site &site, HttpSettings settings)
    : impl_(std::make_unique<Impl>(site, std::move(settings)))
{
}

// stop() does not wait for the serving threads; run() has to have returned before this, as they
// use impl_.
HttpServer::~HttpServer()
{
    stop();
}

// Text that is no IP address fails the whole call, while an address that cannot be bound is only
// skipped. Reasons are collected in `error`, joined by "; ", and cleared if at least one address
// works.
bool HttpServer::listen(std::string &error)
{
    unsigned short port = impl_->shared.settings.port;
    for (const auto &text : impl_->shared.settings.addresses) {
        beast::error_code ec;
        const auto address = asio::ip::make_address(text, ec);
        if (ec) {
            error = "invalid listen address " + text;
            return false;
        }
        tcp::acceptor acceptor(impl_->io);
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
        impl_->listeners.push_back(
            std::make_shared<Listener>(impl_->io, std::move(acceptor), impl_->shared));
    }
    if (impl_->listeners.empty())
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

// Runs on one of the threads inside run(); work posted earlier waits until run() is called.
void HttpServer::post(std::function<void()> work)
{
    asio::post(impl_->io, std::move(work));
}

void HttpServer::run(bool handleSignals)
{
    for (auto &l : impl_->listeners)
        l->start();
    asio::signal_set signals(impl_->io);
    if (handleSignals) {
        signals.add(SIGINT);
        signals.add(SIGTERM);
        signals.async_wait([this](beast::error_code ec, int) {
            if (!ec)
                stop();
        });
    }
    std::vector<std::thread> helpers;
    // The calling thread serves as well: 4 threads mean 3 helpers, and 1 or less means none.
    for (int i = 1; i < impl_->shared.settings.threads; ++i)
        helpers.emplace_back([this] {
            impl_->io.run();
        });
    impl_->io.run();
    // Helpers return once the io_context is stopped; joining them here means no handler runs any
    // more when run() returns.
    for (auto &t : helpers)
        t.join();
}

void HttpServer::stop()
{
    // Makes io.run() return on every thread as soon as its current handler ends. Handlers still
    // queued are not run, so answers under way may stay unsent.
    impl_->io.stop();
}

} // namespace talo::server
