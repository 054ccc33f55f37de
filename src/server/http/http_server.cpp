#include "server/http/http_server.h"

#include "server/http/access_log.h"
#include "server/http/address_limits.h"
#include "server/http/client_address.h"
#include "server/http/metrics.h"
#include "server/http/target.h"
#include "server/thread_safety.h"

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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <limits>
#include <list>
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

using Clock = std::chrono::steady_clock;

AddressBytes asV6(const asio::ip::address &a)
{
    return a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes()
                     : a.to_v6().to_bytes();
}

struct Shared {
    Shared(Handler &h, HttpSettings s, Metrics *m)
        : handler(h)
        , settings(std::move(s))
        , metrics(m)
    {
    }
    Handler &handler;
    HttpSettings settings;
    Metrics *metrics;
    std::atomic<int> open{0};
    std::atomic<bool> warnedNoClient{false};

    bool trusted(const asio::ip::address &a) const
    {
        return inAnyRange(asV6(a), settings.trustedProxies);
    }

    // Connections per client address, and every open session, oldest first.
    Mutex mutex;
    ConnectionLimit perPeer GUARDED_BY(mutex){settings.maxPerPeer};
    std::list<Session *> sessions GUARDED_BY(mutex); // each removes itself before it goes
};

void logLine(const Shared &shared,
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
    // One write per line keeps lines whole.
    const std::string line = accessLogLine(peer, method, path, status, bytes, took);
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

// Error answers come before the request is parsed: its version from the request line, if any.
unsigned sniffVersion(const beast::flat_buffer &buffer)
{
    const auto data = buffer.data();
    const std::string_view head(
        static_cast<const char *>(data.data()), std::min<std::size_t>(data.size(), 8192));
    const std::string_view line = head.substr(0, head.find('\n'));
    return line.find(" HTTP/1.0") != std::string_view::npos ? 10 : 11;
}

// What a trusted proxy says about the client (see client_address.h).
template <typename Message>
std::optional<std::string> namedClient(const Message &req, const Shared &shared)
{
    std::vector<std::string_view> forwardedFor;
    const auto [first, last] = req.equal_range("X-Forwarded-For");
    for (auto field = first; field != last; ++field)
        forwardedFor.emplace_back(field->value().data(), field->value().size());
    std::optional<std::string_view> realIp;
    if (const auto real = req.find("X-Real-IP"); real != req.end())
        realIp.emplace(real->value().data(), real->value().size());
    return forwardedClient(forwardedFor, realIp, shared.settings.trustedProxies);
}

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket,
        Shared &shared,
        const asio::ip::address &peer,
        std::string group,
        bool trusted)
        : stream_(std::move(socket))
        , shared_(shared)
        , buffer_(2 * shared.settings.maxHeaderBytes)
        , peer_(peer.to_string())
        , group_(std::move(group))
        , trusted_(trusted)
        , holdsPeerSlot_(!trusted)
    {
        ++shared_.open;
        if (shared_.metrics)
            shared_.metrics->connectionOpened();
    }
    ~Session()
    {
        {
            MutexLock lock(shared_.mutex);
            if (registered_)
                shared_.sessions.erase(self_);
            releasePeerSlot();
        }
        releaseSlot();
    }

    void start()
    {
        {
            MutexLock lock(shared_.mutex);
            self_ = shared_.sessions.insert(shared_.sessions.end(), this);
            registered_ = true;
        }
        read();
    }

    // Waiting for a request (not answering one), and not yet told to go.
    bool idle() const { return idle_.load() && !evicted_.load(); }
    // Since when it waits for a request.
    Clock::rep idleSince() const { return idleSince_.load(); }

    // Since when its request waits for the database; 0 when it does not.
    Clock::rep waitingSince() const { return evicted_ ? 0 : waitingSince_.load(); }

    // Makes room for a newcomer when every connection waits for a hung database: the one that
    // waited longest is closed now, without an answer.
    void preempt()
    {
        evicted_ = true;
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->answered_ == self->requests_ || self->waitingSince_ == 0)
                return;
            self->answered_ = self->requests_;
            self->waitingSince_ = 0;
            self->keepAlive_ = false;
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

    // Makes room for a newcomer: the connection ends without an answer, as an idle one may.
    void evict()
    {
        evicted_ = true;
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->close(ConnectionEnd::Evicted);
        });
    }

private:
    void read()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_.settings.maxHeaderBytes));
        parser_->body_limit(4096);
        stream_.expires_after(shared_.settings.requestTimeout);
        idleSince_ = Clock::now().time_since_epoch().count();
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
        started_ = Clock::now();
        client_ = peer_;
        clientGroup_ = group_;
        if (ec == http::error::end_of_stream || ec == beast::error::timeout
            || ec == asio::error::connection_reset || ec == asio::error::eof
            || ec == asio::error::operation_aborted || evicted_) {
            close(evicted_                        ? ConnectionEnd::Evicted
                    : ec == beast::error::timeout ? ConnectionEnd::Timeout
                                                  : ConnectionEnd::Client);
            return;
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            answerError(431, "-header-too-large");
            return;
        }
        if (ec == http::error::body_limit) {
            answerError(413, "-body-too-large");
            return;
        }
        if (ec) {
            answerError(400, "-malformed");
            return;
        }

        const auto &req = parser_->get();
        keepAlive_ = req.version() >= 11 && req.keep_alive();
        const unsigned version = req.version();
        const bool head = req.method() == http::verb::head;
        const std::string_view target(req.target().data(), req.target().size());
        method_.assign(
            req.method_string().data(), std::min<std::size_t>(req.method_string().size(), 16));
        path_.assign(splitTarget(target).path.substr(0, 200));

        if (static_cast<std::size_t>(std::distance(req.begin(), req.end()))
            > shared_.settings.maxHeaderFields) {
            finish(plain(431, "Zu viele Kopfzeilen\n"), version, false);
            return;
        }
        if (trusted_) {
            const auto client = namedClient(req, shared_);
            if (!client) {
                if (!shared_.warnedNoClient.exchange(true) && shared_.settings.log) {
                    std::string line = "talo-zezez-server: " + peer_
                        + " is a trusted proxy but named no client (X-Forwarded-For or "
                          "X-Real-IP): refused\n";
                    std::fwrite(line.data(), 1, line.size(), stderr);
                }
                finish(plain(400, "Kein Client genannt\n"), version, false);
                return;
            }
            client_ = std::move(*client);
            clientGroup_ = limitGroup(client_);
        }
        if (req.method() != http::verb::get && !head) {
            finish(plain(405, "Nur GET\n"), version, false);
            return;
        }
        // A submission is answered from the writer's thread: back onto this connection's strand
        // (at once when the answer is ready on it already).
        const auto request = ++requests_;
        version_ = version;
        waitingSince_ = Clock::now().time_since_epoch().count();
        shared_.handler.handle({target, client_, clientGroup_, head},
            [self = shared_from_this(), version, head, request](Response r) mutable {
                asio::dispatch(self->stream_.get_executor(),
                    [self, r = std::move(r), version, head, request]() mutable {
                        // Answered already when it was preempted.
                        if (self->answered_ == request)
                            return;
                        self->answered_ = request;
                        self->waitingSince_ = 0;
                        if (r.unanswered) {
                            self->close(ConnectionEnd::Unanswered);
                            return;
                        }
                        self->finish(std::move(r), version, head);
                    });
            });
    }

    void finish(Response r, unsigned version, bool headOnly)
    {
        if (shared_.metrics)
            shared_.metrics->request(r.route, r.status, Clock::now() - started_);
        logLine(shared_, client_, method_, path_, r.status, r.content().size(), started_);
        write(std::move(r), version, headOnly);
    }

    void answerError(int status, const char *why)
    {
        keepAlive_ = false;
        if (shared_.metrics)
            shared_.metrics->request("bad_request", status, Clock::now() - started_);
        logLine(shared_, peer_, "-", why, status, 0, started_);
        // The request line may be parsed already (and gone from the buffer), or not yet.
        const bool old = (parser_ && parser_->get().version() == 10) || sniffVersion(buffer_) == 10;
        write(plain(status, ""), old ? 10 : 11, false);
    }

    // The answer is the header built here and the body as it is, in one gathered write: a
    // prepared list goes out without a copy.
    void write(Response r, unsigned version, bool headOnly)
    {
        response_ = std::move(r);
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
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(header_),
            headOnly ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
        stream_.expires_after(shared_.settings.requestTimeout);
        asio::async_write(
            stream_, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->response_ = {};
                if (ec || !self->keepAlive_ || self->evicted_)
                    self->close(ec           ? ConnectionEnd::Error
                            : self->evicted_ ? ConnectionEnd::Preempted
                                             : ConnectionEnd::Answered);
                else
                    self->read();
            });
    }

    void close(ConnectionEnd why)
    {
        if (shared_.metrics && !ended_.exchange(true))
            shared_.metrics->connectionEnded(why);
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
        // The address may connect again at once, before this object is gone; and a closed
        // connection whose submission still waits for the database takes no slot.
        {
            MutexLock lock(shared_.mutex);
            releasePeerSlot();
        }
        releaseSlot();
    }

    void releasePeerSlot() REQUIRES(shared_.mutex)
    {
        if (!holdsPeerSlot_)
            return;
        holdsPeerSlot_ = false;
        shared_.perPeer.release(group_);
    }

    beast::tcp_stream stream_;
    Shared &shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Response response_;
    std::string header_;
    const std::string peer_;
    const std::string group_;
    const bool trusted_;
    std::string client_; // the address the request counts for
    std::string clientGroup_;
    Clock::time_point started_ = Clock::now();
    std::atomic<bool> ended_{false}; // counted in the metrics once
    std::string method_;
    std::string path_;
    bool keepAlive_ = false;
    std::atomic<bool> idle_{false};
    std::atomic<bool> evicted_{false};
    std::atomic<Clock::rep> idleSince_{0};
    std::atomic<Clock::rep> waitingSince_{0};
    std::uint64_t requests_ = 0; // requests read on this connection
    std::uint64_t answered_ = 0; // the last of them answered
    unsigned version_ = 11;
    bool registered_ GUARDED_BY(shared_.mutex) = false;
    bool holdsPeerSlot_ GUARDED_BY(shared_.mutex); // admit() counted it
    std::atomic<bool> holdsSlot_{true}; // counted in shared_.open
    std::list<Session *>::iterator self_ GUARDED_BY(shared_.mutex);
};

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
        const auto peer = peerEc ? asio::ip::address() : endpoint.address();
        const bool trusted = !peerEc && shared_.trusted(peer);
        std::string group = addressGroup(asV6(peer));
        if (admit(group, trusted)) {
            std::make_shared<Session>(std::move(socket), shared_, peer, std::move(group), trusted)
                ->start();
        } else {
            beast::error_code ignored;
            socket.close(ignored);
        }
        accept();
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
        }
        return true;
    }

    // First the connection idle longest, if it has had time to send its request (a polling
    // browser that just asked stays); else the submission that has waited longest for the
    // database, told now that it was not stored; else the idle one that only just connected.
    std::shared_ptr<Session> chooseVictim() REQUIRES(shared_.mutex)
    {
        const auto fresh =
            (Clock::now() - std::chrono::milliseconds(200)).time_since_epoch().count();
        Session *idle = nullptr;
        Session *waiting = nullptr;
        for (Session *s : shared_.sessions) {
            if (s->idle()) {
                if (!idle || s->idleSince() < idle->idleSince())
                    idle = s;
            } else if (const auto since = s->waitingSince(); since != 0) {
                if (!waiting || since < waiting->waitingSince())
                    waiting = s;
            }
        }
        // A session whose last owner is gone waits in its destructor for the lock held here.
        std::shared_ptr<Session> victim;
        if (idle && idle->idleSince() < fresh && (victim = idle->weak_from_this().lock())) {
            victim->evict();
        } else if (waiting && (victim = waiting->weak_from_this().lock())) {
            victim->preempt();
        } else if (idle && (victim = idle->weak_from_this().lock())) {
            victim->evict();
        }
        return victim;
    }

    asio::io_context &io_;
    tcp::acceptor acceptor_;
    Shared &shared_;
    asio::steady_timer retry_;
};

} // namespace

struct HttpServer::Impl {
    Impl(Handler &handler, HttpSettings settings, Metrics *metrics)
        : shared{handler, std::move(settings), metrics}
        , io(std::max(shared.settings.threads, 1))
    {
    }
    Shared shared;
    asio::io_context io;
    std::vector<std::shared_ptr<Listener>> listeners;
    unsigned short port = 0;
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
    for (int i = 1; i < impl_->shared.settings.threads; ++i)
        helpers.emplace_back([this] {
            impl_->io.run();
        });
    impl_->io.run();
    for (auto &t : helpers)
        t.join();
}

void HttpServer::stop()
{
    impl_->io.stop();
}

} // namespace talo::server
