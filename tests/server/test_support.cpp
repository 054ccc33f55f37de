/*
 * Gives the server tests a raw-socket client and two ways to have a server: on a thread of the
 * test process, or as a child process whose standard error is read. A test picks a backend, gets a
 * database for it, starts a server on port 0 and talks to the port that was chosen. Socket reads
 * work against one deadline per call. The child's log gathers in one buffer with a mark behind the
 * lines already handed out, and its process id becomes -1 once reaped, which turns later signals
 * and waits into no-ops.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace talo::server::test
{

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so the template has to be a writable string and holds
    // the real path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "talo-server-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing, which would end the process
    // from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int connectTo(unsigned short port, const char *source)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // The source port stays 0, so the system picks a free one; binding has to come before
        // connect to fix the client's address.
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1
            || bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would kill the test program. A short send is normal, so the loop goes on with the
        // rest.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace
{

// Reads until `until` has arrived (never, when empty), the peer closes or the time is up.
std::string readFor(int fd, int timeoutMs, std::string_view until)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    // Searching the whole text gathered so far also finds `until` when it arrives split over two
    // reads.
    while (until.empty() || out.find(until) == std::string::npos) {
        // Only the time left is waited for, so a peer that sends in small pieces cannot stretch
        // the call past its deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

std::string readAll(int fd, int timeoutMs)
{
    return readFor(fd, timeoutMs, {});
}

std::string readUntil(int fd, std::string_view text, int timeoutMs)
{
    return readFor(fd, timeoutMs, text);
}

bool waitClosed(int fd, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        // Data still arriving is thrown away; 0 is an orderly close and a negative result a reset,
        // and both count as closed.
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
}

std::string exchange(unsigned short port, std::string_view request, const char *source)
{
    const int fd = connectTo(port, source);
    if (fd < 0)
        return {};
    std::string out;
    if (sendAll(fd, request))
        out = readAll(fd);
    close(fd);
    return out;
}

Reply parseReply(const std::string &raw)
{
    Reply r;
    const auto end = raw.find("\r\n\r\n");
    // Without the blank line after the headers the reply stays empty in every field, even if a
    // status line came.
    if (end == std::string::npos)
        return r;
    const std::string head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    std::size_t pos = head.find("\r\n");
    r.statusLine = head.substr(0, pos);
    while (pos != std::string::npos) {
        const std::size_t next = head.find("\r\n", pos + 2);
        // `pos` is the line end before the header. In "HTTP/1.0 200 OK\r\nA: b" it is 15, so the
        // line starts at 17; with no further line end, npos takes the rest, "A: b".
        const std::string line =
            head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        pos = next;
    }
    return r;
}

std::string gameRequest(std::string_view pathAndQuery)
{
    return "GET http://localhost" + std::string(pathAndQuery) + " HTTP/1.0\r\n\r\n";
}

std::string submissionQuery(std::int32_t points, std::string_view name)
{
    return net::submissionAddress("", points, name, kKeyText);
}

std::vector<std::string> backends()
{
    std::vector<std::string> out{"SQLite"};
    // A variable that is set but empty counts as not set.
    if (const char *pg = std::getenv("TALO_TEST_PG"); pg && *pg)
        out.push_back("Postgres");
    return out;
}

std::string databaseLocation(const std::string &backend, const TempDir &dir)
{
    // Ask for "Postgres" only when backends() offered it, since the variable is read here without
    // a check.
    if (backend == "Postgres")
        return std::string("pg:") + std::getenv("TALO_TEST_PG");
    return (dir.path() / "scores.sqlite").string();
}

std::unique_ptr<ScoreDatabase> openFresh(const std::string &backend, const TempDir &dir)
{
    if (backend == "Postgres") {
        pqxx::connection conn(std::getenv("TALO_TEST_PG"));
        // A nontransaction applies the drop at once, with no commit. The connection closes at the
        // end of this block, before openDatabase makes its own.
        pqxx::nontransaction tx(conn);
        tx.exec("DROP TABLE IF EXISTS scores, hidden_scores");
    }
    std::string error;
    auto db = openDatabase(databaseLocation(backend, dir), error);
    EXPECT_TRUE(db) << error;
    return db;
}

HttpSettings testHttpSettings()
{
    HttpSettings s;
    s.addresses = {"127.0.0.1"};
    // Port 0 lets the system choose a free port; RunningServer::port() tells which.
    s.port = 0;
    s.log = false;
    s.maxPerPeer = 1000; // every test client is 127.0.0.1; the limit has tests of its own
    return s;
}

SiteSettings testSiteSettings()
{
    SiteSettings s;
    s.scoreKeyText = kKeyText;
    s.log = false;
    s.submissionsPerMinute = 100000; // the limit has tests of its own
    return s;
}

// The comma expression copies the site's listMax into the board settings before the scoreboard is
// built, so both work with the same limit.
RunningServer::RunningServer(std::unique_ptr<ScoreDatabase> db,
    SiteSettings site,
    HttpSettings http,
    BoardSettings board,
    Metrics *metrics)
    : scores_(std::move(db), (board.listMax = site.listMax, board))
    , site_(scores_, site, metrics)
    , http_(site_, http, metrics)
{
    // Set before start(), so the scoreboard has its way to hand answers to the HTTP server from
    // the beginning.
    scores_.answerOn([this](std::function<void()> work) {
        http_.post(std::move(work));
    });
    std::string error;
    // Both steps run before the thread exists, so a failure reaches the test as an exception with
    // no thread to join.
    if (!scores_.start(error) || !http_.listen(error))
        throw std::runtime_error(error);
    thread_ = std::thread([this] {
        http_.run();
    });
}

RunningServer::~RunningServer()
{
    // The thread must have left run() before the members go, and a thread not joined would end the
    // program. The scoreboard stops last, while http_, to which its answers are posted, still
    // exists.
    http_.stop();
    thread_.join();
    scores_.stop();
}

ServerProcess::ServerProcess(
    const char *binary, const std::string &db, const std::vector<std::string> &extra)
{
    std::vector<std::string> args{binary, "--listen", "127.0.0.1", "--port", "0", "--db", db};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of `args`, which must not change or move before execv.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        // A new session makes the child leader of a group numbered like its pid, which is what
        // killGroup() signals.
        setsid();
        // The copy on descriptor 2 does not inherit close-on-exec, so it survives execv while both
        // original pipe ends close.
        dup2(err[1], 2);
        execv(binary, argv.data());
        _exit(127);
    }
    // With the parent's write end open, the log would never reach its end after the server exits.
    close(err[1]);
    log_ = err[0];
    if (pid_ < 0)
        return;
    const std::string first = waitFor("port ");
    const auto at = first.find("port ");
    // "port " is five characters: from "port 4711\n" stoi reads 4711 and stops at the line end.
    if (at != std::string::npos)
        port_ = static_cast<unsigned short>(std::stoi(first.substr(at + 5)));
}

ServerProcess::~ServerProcess()
{
    killGroup();
    closeLog();
}

void ServerProcess::send(int signal) const
{
    if (pid_ > 0)
        kill(pid_, signal);
}

void ServerProcess::killGroup()
{
    // Without this check a pid_ of -1 would be negated to 1 and signal an unrelated process.
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool ServerProcess::readSome()
{
    if (log_ < 0)
        return false;
    pollfd p{log_, POLLIN, 0};
    char buf[4096];
    // The 10 s start afresh with each call, so they bound a silence and not the whole wait.
    if (poll(&p, 1, 10000) <= 0)
        return false;
    const ssize_t n = read(log_, buf, sizeof buf);
    if (n <= 0)
        return false;
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string ServerProcess::waitFor(const std::string &text)
{
    for (;;) {
        // With "a\nport 80\nb" and returned_ at 0, "port " is found at 2 and the line end at 9;
        // ten characters are returned and the next search starts at "b". A match whose line is not
        // complete yet waits for more.
        const auto at = seen_.find(text, returned_);
        if (at != std::string::npos) {
            const auto end = seen_.find('\n', at);
            if (end != std::string::npos) {
                std::string out = seen_.substr(returned_, end + 1 - returned_);
                returned_ = end + 1;
                return out;
            }
        }
        // returned_ stays put here, so a later call can return this text again.
        if (!readSome())
            return seen_.substr(returned_);
    }
}

void ServerProcess::readToEnd()
{
    while (readSome()) { }
}

void ServerProcess::closeLog()
{
    if (log_ >= 0)
        close(log_);
    log_ = -1;
}

std::optional<int> ServerProcess::waitStatus(int timeoutMs)
{
    // Time is counted in sleeps of 10 ms: a limit of 20 gives three checks, a limit of 0 one.
    for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A reaped pid may be given to another process, so it is forgotten; a second call
            // returns nothing.
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

int ServerProcess::waitExit()
{
    const auto status = waitStatus();
    // An end by signal gives -1 as well; a binary that could not be started gives 127.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

} // namespace talo::server::test
