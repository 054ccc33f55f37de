// Behind a real nginx: every player is limited by the address the proxy names, the proxy
// itself by nothing but the global limit, and a client's own X-Forwarded-For counts for
// nothing when it is not a trusted proxy.

#include "server/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

unsigned short freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &size);
    close(s);
    return ntohs(addr.sin_port);
}

// nginx with its own prefix and configuration, as the README sets it up.
class Nginx
{
public:
    Nginx(const std::filesystem::path &dir, unsigned short upstream)
        : port_(freePort())
    {
        const std::string d = dir.string();
        std::ofstream conf(dir / "nginx.conf");
        if (geteuid() == 0)
            conf << "user root;\n";
        conf << "worker_processes 1;\nerror_log " << d << "/error.log;\npid " << d
             << "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
             << " client_body_temp_path " << d << "/client;\n proxy_temp_path " << d
             << "/proxy;\n fastcgi_temp_path " << d << "/fastcgi;\n uwsgi_temp_path " << d
             << "/uwsgi;\n scgi_temp_path " << d << "/scgi;\n"
             << " server {\n  listen 127.0.0.1:" << port_ << " default_server;\n"
             << "  location / {\n   proxy_pass http://127.0.0.1:" << upstream << ";\n"
             << "   proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
             << "   proxy_set_header X-Real-IP $remote_addr;\n  }\n }\n}\n";
        conf.close();
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("nginx",
                "nginx",
                "-p",
                d.c_str(),
                "-c",
                (d + "/nginx.conf").c_str(),
                "-g",
                "daemon off;",
                static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            const int fd = connectTo(port_);
            if (fd >= 0) {
                close(fd);
                up_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Nginx()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return up_; }
    unsigned short port() const { return port_; }

private:
    unsigned short port_;
    pid_t pid_ = -1;
    bool up_ = false;
};

std::string submitFrom(unsigned short port,
    const char *source,
    std::int32_t points,
    std::string_view name,
    const std::string &headers = "")
{
    const std::string request = "GET http://localhost" + std::string(kScript)
        + submissionQuery(points, name) + " HTTP/1.0\r\n" + headers + "\r\n";
    return parseReply(test::exchange(port, request, source)).body;
}

class BehindProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("command -v nginx >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "nginx (package nginx-light) is not installed";
        HttpSettings http = testHttpSettings();
        http.maxPerPeer = 4; // the proxy carries more than that at once
        http.trustedProxies = {*parseAddressRange("127.0.0.1/32")};
        SiteSettings site = testSiteSettings();
        site.submissionsPerMinute = 3;
        server_ = std::make_unique<RunningServer>(openFresh("SQLite", dir_), site, http);
        nginx_ = std::make_unique<Nginx>(dir_.path(), server_->port());
        ASSERT_TRUE(nginx_->up()) << "nginx did not start";
    }

    TempDir dir_;
    std::unique_ptr<RunningServer> server_;
    std::unique_ptr<Nginx> nginx_;
};

TEST_F(BehindProxy, EachPlayerHasItsOwnLimit)
{
    // 200 players on addresses of their own, 3 scores each, 16 of them at a time.
    std::atomic<int> stored{0};
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w) {
        workers.emplace_back([&] {
            for (int p; (p = next++) < 200;) {
                const std::string source =
                    "127.0." + std::to_string(1 + p / 100) + "." + std::to_string(1 + p % 100);
                for (int i = 0; i < 3; ++i) {
                    if (submitFrom(nginx_->port(),
                            source.c_str(),
                            p * 10 + i,
                            "Spieler " + std::to_string(p))
                        == "TRUE")
                        ++stored;
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(stored.load(), 600);
    EXPECT_EQ(server_->scores().count(), 600);

    // One player over its limit is refused; the next one is not.
    EXPECT_EQ(submitFrom(nginx_->port(), "127.0.1.7", 1, "Spieler 6"), "FALSE #3");
    EXPECT_EQ(submitFrom(nginx_->port(), "127.0.3.1", 1, "Neu"), "TRUE");
    // A client's own claim, passed on by nginx, is left of the address nginx saw.
    EXPECT_EQ(
        submitFrom(nginx_->port(), "127.0.1.8", 1, "Spieler 7", "X-Forwarded-For: 10.9.9.9\r\n"),
        "FALSE #3");
}

// Straight to the server, X-Forwarded-For is the client's word and counts for nothing.
TEST_F(BehindProxy, UntrustedClientIsLimitedByItsOwnAddress)
{
    for (int i = 0; i < 4; ++i) {
        const std::string claim = "X-Forwarded-For: 10.0.0." + std::to_string(i + 1) + "\r\n";
        EXPECT_EQ(submitFrom(server_->port(), "127.0.4.1", i, "Mallory", claim),
            i < 3 ? "TRUE" : "FALSE #3")
            << i;
    }
}

// A trusted proxy that names no client gets 400: the server cannot tell whom to limit.
TEST_F(BehindProxy, TrustedProxyMustNameTheClient)
{
    const Reply r = parseReply(
        exchange(server_->port(), gameRequest(std::string(kScript) + "?from=1"), "127.0.0.1"));
    EXPECT_EQ(r.statusLine, "HTTP/1.0 400 Bad Request");
    const Reply real = parseReply(exchange(server_->port(),
        "GET /Talo-zezez/Highscore.php?from=1 HTTP/1.0\r\nX-Real-IP: 192.0.2.1\r\n\r\n",
        "127.0.0.1"));
    EXPECT_EQ(real.statusLine, "HTTP/1.0 200 OK");
}

} // namespace
} // namespace talo::server::test
