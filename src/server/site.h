#pragma once
// What the server answers, independent of the transport: a request target in, a response out.

#include "server/scoreboard.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talo::server
{

class Metrics;
enum class Refusal;

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::shared_ptr<const std::string> prepared; // a ready body, sent instead of `body`
    const char *route = "other"; // what was asked, for the metrics

    std::string_view content() const { return prepared ? *prepared : std::string_view(body); }
};

struct Request {
    std::string_view target;
    std::string_view peer; // the client's address (behind a trusted proxy: the one it names)
    std::string_view peerGroup; // what per-address limits count: the address, an IPv6 /64
    bool head = false; // headers only: nothing is stored
};

struct SiteSettings {
    std::string scoreKeyText; // the game's score key text; its first two characters are the salt
    int pageSize = 50; // rows per page of the complete list
    int listMax = 1000; // entries in one answer of the list download
    // Submissions one address may make per minute (and at once): a class behind one router.
    int submissionsPerMinute = 120;
    bool log = true;
};

// Submissions per address: a bucket of `perMinute` that refills evenly over a minute.
class SubmissionLimit
{
public:
    explicit SubmissionLimit(int perMinute);
    // False when the address is over its limit; `firstRefusal` is set for the first refusal of
    // that address in a minute, so that it is logged once.
    bool allow(
        std::string_view peer, std::chrono::steady_clock::time_point now, bool &firstRefusal);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point updated;
        std::chrono::steady_clock::time_point lastLogged;
    };
    const double perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// What answers the requests of one HTTP front.
class Handler
{
public:
    virtual ~Handler() = default;
    // `respond` is called once: at once, or for a submission from the database writer's thread.
    using Respond = std::function<void(Response)>;
    virtual void handle(const Request &request, Respond respond) = 0;
};

class Site final : public Handler
{
public:
    Site(Scoreboard &scores, SiteSettings settings, Metrics *metrics = nullptr);

    void handle(const Request &request, Respond respond) override;

    void submit(std::string_view query, const Request &request, Respond respond);
    Response list(std::string_view query);
    Response fullList(std::string_view query);
    Response help() const;
    Response home() const;

    // Names no submission may carry: exact Windows-1252 names, or patterns where '*' stands for
    // any bytes and '?' for one. Replaces the list in force.
    void refuseNames(std::vector<std::string> patterns);
    bool refusedName(std::string_view name) const;

private:
    Response checkSubmission(std::string_view query) const;
    void afterLoad(
        std::string_view query, Response (Site::*answer)(std::string_view), Respond respond);
    void refuse(Refusal why);

    Scoreboard &scores_;
    SiteSettings settings_;
    SubmissionLimit limit_;
    Metrics *metrics_;
    std::atomic<std::shared_ptr<const std::vector<std::string>>> refusedNames_;
};

// False for a name that would break the list format (control bytes) or is longer than 254 bytes.
bool acceptableName(std::string_view name);

} // namespace talo::server
