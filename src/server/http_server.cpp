#include "server/http_server.h"

#include "server/request.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <thread>

namespace talo::server
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace
{

struct Shared {
    Site &site;
    HttpSettings settings;
    std::atomic<int> open{0};
};

void logLine(const Shared &shared,
    const std::string &peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes)
{
    if (!shared.settings.log)
        return;
    // Never the query: it carries names and keys. One write per line keeps lines whole.
    std::string line = peer;
    line += ' ';
    line += method;
    line += ' ';
    line += path.substr(0, 200);
    line += ' ';
    line += std::to_string(status);
    line += ' ';
    line += std::to_string(bytes);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, Shared &shared)
        : stream_(std::move(socket))
        , shared_(shared)
        , buffer_(2 * shared.settings.maxHeaderBytes)
    {
        ++shared_.open;
        beast::error_code ec;
        const auto endpoint = stream_.socket().remote_endpoint(ec);
        peer_ = ec ? std::string("?") : endpoint.address().to_string();
    }
    ~Session() { --shared_.open; }

    void start() { read(); }

private:
    void read()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_.settings.maxHeaderBytes));
        parser_->body_limit(4096);
        stream_.expires_after(shared_.settings.requestTimeout);
        http::async_read(stream_,
            buffer_,
            *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->onRead(ec);
            });
    }

    void onRead(beast::error_code ec)
    {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout
            || ec == asio::error::connection_reset || ec == asio::error::eof) {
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
        keepAlive_ = req.version() >= 11 && req.keep_alive();
        Response r;
        if (static_cast<std::size_t>(std::distance(req.begin(), req.end()))
            > shared_.settings.maxHeaderFields)
            r = {431, "text/plain; charset=utf-8", "Zu viele Kopfzeilen\n"};
        else if (req.method() != http::verb::get && req.method() != http::verb::head)
            r = {405, "text/plain; charset=utf-8", "Nur GET\n"};
        else
            r = shared_.site.handle(std::string_view(req.target().data(), req.target().size()));

        logLine(shared_,
            peer_,
            std::string_view(req.method_string().data(), req.method_string().size()),
            splitTarget(std::string_view(req.target().data(), req.target().size())).path,
            r.status,
            r.body.size());
        write(std::move(r), req.version(), req.method() == http::verb::head);
    }

    void answerError(int status, const char *why)
    {
        keepAlive_ = false;
        logLine(shared_, peer_, "-", why, status, 0);
        write({status, "text/plain; charset=utf-8", ""}, 11, false);
    }

    void write(Response r, unsigned version, bool headOnly)
    {
        response_ = {};
        response_.version(version >= 11 ? 11 : 10);
        response_.result(static_cast<unsigned>(r.status));
        response_.set(http::field::server, "talo-zezez-server");
        response_.set(http::field::content_type, r.contentType);
        response_.keep_alive(keepAlive_);
        const auto length = r.body.size();
        if (!headOnly)
            response_.body() = std::move(r.body);
        response_.content_length(length);
        stream_.expires_after(shared_.settings.requestTimeout);
        http::async_write(
            stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec || !self->keepAlive_)
                    self->close();
                else
                    self->read();
            });
    }

    void close()
    {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    Shared &shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    std::string peer_;
    bool keepAlive_ = false;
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
        if (shared_.open.load() >= shared_.settings.maxConnections) {
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<Session>(std::move(socket), shared_)->start();
        }
        accept();
    }

    asio::io_context &io_;
    tcp::acceptor acceptor_;
    Shared &shared_;
    asio::steady_timer retry_;
};

} // namespace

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
