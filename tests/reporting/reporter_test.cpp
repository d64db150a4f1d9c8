#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "os/files.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "runtime/reporter_thread.h"
#include "spool_fixture.h"

namespace velmir::reporting {
namespace {

using testing::evaluated;
using testing::FakeBackend;
using Kind = DeliveryError::Kind;
using Answer = std::expected<os::HttpResponse, os::HttpError>;

ReportJob job_for(std::string text, std::string destination = "ChatGPT") {
  ReportJob job;
  job.text = std::move(text);
  job.destination = std::move(destination);
  job.capture = CaptureKind::BlockedBeforeSend;
  job.occurred_at = 1700000000;
  return job;
}

TEST(DeliverReport, EvaluatesThenIngestsWithTheBearerToken) {
  FakeBackend f;
  f.http.handler = [](const os::HttpRequest& r) -> Answer {
    return r.url.ends_with("/evaluate") ? evaluated("blocked") : Answer(os::HttpResponse{202, "ignored"});
  };
  const auto outcome = deliver_report(f.backend, job_for("my ssn is 123-45-6789"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(*outcome, "blocked");
  ASSERT_EQ(f.http.requests.size(), 2u);
  const auto& eval = f.http.requests[0];
  const auto& ingest = f.http.requests[1];
  EXPECT_EQ(eval.url, "http://127.0.0.1:9/api/evaluate");
  EXPECT_EQ(ingest.url, "http://127.0.0.1:9/api/events/ingest");
  for (const auto& r : f.http.requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Authorization", "Bearer tok"},
                             {"Content-Type", "application/json; charset=utf-8"}}));
  }
  const auto event = nlohmann::json::parse(ingest.body);
  EXPECT_EQ(event["outcome"], "blocked");
  EXPECT_EQ(event["tenant_bundle_version"], 4);
  EXPECT_EQ(event["prompt_structure"]["agent_capture"], "blocked_before_send");
  EXPECT_EQ(event["occurred_at"], "2023-11-14T22:13:20Z");
}

TEST(DeliverReport, FailuresAndWhetherTheBackendRejectedTheReport) {
  struct Case {
    const char* name;
    std::string token_error;
    std::string destination;
    Answer evaluate, ingest;
    std::string text;
    Kind kind;
    std::size_t requests;
  };
  const auto status = [](int code) -> Answer { return std::unexpected(os::status_error(code)); };
  const Answer down = std::unexpected(os::HttpError{"could not connect to 127.0.0.1:400 (error 422)", 0});
  const std::string refused =
      "refresh failed: http status: 400; the stored session was refused, sign in again from the "
      "Velmir tray icon";
  const Case cases[] = {
      {"not signed in", "not signed in \u2014 sign in from the Velmir tray icon", "ChatGPT",
       evaluated(), evaluated(), "not signed in \u2014 sign in from the Velmir tray icon", Kind::Temporary, 0},
      // A refresh refused with 400 is about the session, not about this report.
      {"refresh refused", refused, "ChatGPT", evaluated(), evaluated(), refused, Kind::Temporary, 0},
      {"empty destination", "", "", evaluated(), evaluated(), "refused locally: ai_destination is required",
       Kind::RefusedLocally, 0},
      {"evaluate 500", "", "ChatGPT", status(500), evaluated(), "evaluate: http status: 500", Kind::Temporary, 1},
      {"evaluate 401", "", "ChatGPT", status(401), evaluated(), "evaluate: http status: 401", Kind::Temporary, 1},
      {"evaluate 400", "", "ChatGPT", status(400), evaluated(), "evaluate: http status: 400", Kind::Rejected, 1},
      {"evaluate 422", "", "ChatGPT", status(422), evaluated(), "evaluate: http status: 422", Kind::Rejected, 1},
      // Digits in a transport failure's text are not a status.
      {"transport", "", "ChatGPT", down, evaluated(), "evaluate: " + down.error().text, Kind::Temporary, 1},
      {"decode", "", "ChatGPT", Answer(os::HttpResponse{200, "{\"risk_tier\":\"x\"}"}), evaluated(),
       "evaluate decode: missing outcome", Kind::Temporary, 1},
      {"no versions", "", "ChatGPT", Answer(os::HttpResponse{200, "{\"outcome\":\"a\"}"}), evaluated(),
       std::string(kVersionsMissing), Kind::Temporary, 1},
      {"bad version", "", "ChatGPT",
       Answer(os::HttpResponse{200, R"({"outcome":"a","tenant_bundle_version":0,"global_snapshot_version":1})"}),
       evaluated(), "would be rejected: tenant_bundle_version must be >= 1", Kind::Rejected, 1},
      {"ingest 422", "", "ChatGPT", evaluated(), status(422), "ingest: http status: 422", Kind::Rejected, 2},
      {"ingest 503", "", "ChatGPT", evaluated(), status(503), "ingest: http status: 503", Kind::Temporary, 2},
  };
  for (const auto& c : cases) {
    FakeBackend f;
    f.token_error = c.token_error;
    f.http.handler = [&c](const os::HttpRequest& r) {
      return r.url.ends_with("/evaluate") ? c.evaluate : c.ingest;
    };
    const auto result = deliver_report(f.backend, job_for("hello", c.destination));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text, c.text) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(f.http.requests.size(), c.requests) << c.name;
  }
}

class FlushTest : public testing::SpoolFixture {
 protected:
  void spool_texts(std::initializer_list<std::string> texts) {
    std::vector<SpooledJob> records;
    for (const auto& t : texts) records.push_back(to_spooled(job_for(t)));
    rewrite_spool(spool, records, console);
  }
  std::vector<std::string> delivered_texts() const {
    std::vector<std::string> out;
    for (const auto& r : f.http.to("/events/ingest")) out.push_back(nlohmann::json::parse(r.body)["prompt_text"]);
    return out;
  }
  FakeBackend f;
};

TEST_F(FlushTest, DropsOnlyWhatTheBackendRejectedAndKeepsOrderOtherwise) {
  spool_texts({"r1", "r2", "reject me", "r4"});
  f.http.handler = [](const os::HttpRequest& r) -> Answer {
    if (r.body.find("reject me") != std::string::npos) return std::unexpected(os::status_error(422));
    return evaluated();
  };
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(delivered_texts(), (std::vector<std::string>{"r1", "r2", "r4"}));
  EXPECT_EQ(console.stdout_text,
            "             \u00b7 4 report(s) waiting to be delivered\n"
            "             \u2192 delivered 3 spooled report(s)\n");
  EXPECT_EQ(console.stderr_text,
            "             \u2717 dropping a report the server rejected: evaluate: http status: 422\n");
  EXPECT_FALSE(os::exists(spool));
}

TEST_F(FlushTest, StopsAtTheFirstTemporaryFailureAndCountsAttempts) {
  spool_texts({"r1", "r2", "r3"});
  // The session is gone and its refresh was refused with 400: nothing may be dropped.
  f.token_error = "refresh failed: http status: 400; the stored session was refused, sign in again";
  const auto lines_before = read_spool(spool).lines;
  flush_spool(f.backend, spool, console);
  flush_spool(f.backend, spool, console);
  EXPECT_TRUE(f.http.requests.empty());
  auto loaded = read_spool(spool);
  ASSERT_EQ(loaded.records.size(), 3u);
  // Only the record that was tried is encrypted again; the others keep their lines.
  EXPECT_NE(loaded.lines[0], lines_before[0]);
  EXPECT_EQ(loaded.lines[1], lines_before[1]);
  EXPECT_EQ(loaded.lines[2], lines_before[2]);
  EXPECT_EQ(loaded.records[0].attempts, 2u);
  EXPECT_EQ(loaded.records[1].attempts, 0u);
  EXPECT_EQ(console.stdout_text,
            "             \u00b7 3 report(s) waiting to be delivered\n"
            "             \u00b7 3 report(s) waiting to be delivered\n");
  EXPECT_EQ(console.stderr_text, "");

  // Back: everything is delivered once, in order.
  f.token_error.clear();
  f.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  console.stdout_text.clear();
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(delivered_texts(), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_TRUE(console.stdout_text.ends_with("\u2192 delivered 3 spooled report(s)\n"));
  EXPECT_FALSE(os::exists(spool));
}

TEST_F(FlushTest, ARecordRefusedLocallyNeitherBlocksNorVanishes) {
  std::vector<SpooledJob> records = {to_spooled(job_for("r1")), to_spooled(job_for("no destination", "")),
                                     to_spooled(job_for("r3"))};
  rewrite_spool(spool, records, console);
  f.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(delivered_texts(), (std::vector<std::string>{"r1", "r3"}));
  const auto left = read_spool(spool);
  ASSERT_EQ(left.records.size(), 1u);
  EXPECT_EQ(left.records[0].text, "no destination");
  EXPECT_EQ(left.records[0].attempts, 1u);
}

TEST_F(FlushTest, UnknownCaptureNamesTravelAsSubmitted) {
  rewrite_spool(spool, {SpooledJob{"t", "ChatGPT", "typed_in_a_dream", false, 0, 0}}, console);
  f.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  flush_spool(f.backend, spool, console);
  const auto ingests = f.http.to("/events/ingest");
  ASSERT_EQ(ingests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(ingests[0].body)["prompt_structure"]["agent_capture"], "submitted");
}

// A version the JSON reader cannot hold (400 digits overflow a double) is a decode failure
// like any other: the report stays for a later try.
// A report goes out only under the account whose session judged it; the others wait in
// the spool, in order, for their account, and records of older versions (no account) go
// out under whoever is signed in.
TEST_F(FlushTest, EachRecordGoesOutUnderItsOwnAccountOnly) {
  const auto bound = [](std::string text, std::string account) {
    ReportJob job = job_for(std::move(text));
    job.account = std::move(account);
    return to_spooled(job);
  };
  rewrite_spool(spool, std::vector<SpooledJob>{bound("ana 1", "id-ana"), bound("older", ""), bound("bob 1", "id-bob"),
                                              bound("ana 2 (by e-mail)", "ana@x")},
                console);
  BoundToken signed_in{"tok-bob", "id-bob", "bob@x"};
  f.backend.bound_token = [&]() -> std::expected<BoundToken, std::string> { return signed_in; };
  std::vector<std::pair<std::string, std::string>> carried;  // token, prompt
  f.http.handler = [&](const os::HttpRequest& r) -> Answer {
    if (r.url.ends_with("/events/ingest")) {
      carried.emplace_back(r.headers[0].second, nlohmann::json::parse(r.body)["prompt_text"]);
    }
    return evaluated();
  };
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(carried, (std::vector<std::pair<std::string, std::string>>{{"Bearer tok-bob", "older"},
                                                                       {"Bearer tok-bob", "bob 1"}}));
  EXPECT_EQ(console.stdout_text,
            "             \u00b7 4 report(s) waiting to be delivered\n"
            "             \u2192 delivered 2 spooled report(s)\n"
            "             \u00b7 2 report(s) wait for the account that made them to sign in\n");
  const auto waiting = read_spool(spool).records;
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0], bound("ana 1", "id-ana"));  // unchanged, attempts too

  carried.clear();
  signed_in = BoundToken{"tok-ana", "id-ana", "ana@x"};
  flush_spool(f.backend, spool, console);
  EXPECT_EQ(carried, (std::vector<std::pair<std::string, std::string>>{{"Bearer tok-ana", "ana 1"},
                                                                       {"Bearer tok-ana", "ana 2 (by e-mail)"}}));
  EXPECT_FALSE(os::exists(spool));
}

// Another account's records wait for it at most 30 days; records of no known age stay.
TEST_F(FlushTest, AnotherAccountsRecordsWaitThirtyDaysAtMost) {
  constexpr std::uint64_t kNow = 1'800'000'000, kDay = 86400;
  const auto of_ana = [&](std::string text, std::uint64_t occurred_at) {
    ReportJob job = job_for(std::move(text));
    job.account = "id-ana";
    job.occurred_at = occurred_at;
    return to_spooled(job);
  };
  rewrite_spool(spool,
                std::vector<SpooledJob>{of_ana("31 days", kNow - 31 * kDay), of_ana("30 days", kNow - 30 * kDay),
                                        of_ana("no age", 0)},
                console);
  f.backend.bound_token = []() -> std::expected<BoundToken, std::string> { return BoundToken{"tok", "id-bob", "bob@x"}; };
  const auto counts = flush_spool(f.backend, spool, console, kSpoolReadBytes, kNow);
  EXPECT_EQ(counts.shed, 1u);
  EXPECT_EQ(console.stderr_text,
            "             \u2717 dropping a report that waited 31 days for another account to sign in here\n");
  const auto left = read_spool(spool).records;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].text, "30 days");
  EXPECT_EQ(left[1].text, "no age");
  EXPECT_TRUE(f.http.requests.empty());
}

// While no one is signed in ("nothing leaves this machine") a judged send is counted and
// never queued, so no later sign-in can carry it out; otherwise it is bound on the spot.
TEST(ReporterHandle, BindsEachJobToTheAccountSignedInOrOnlyCountsIt) {
  auto queue = std::make_shared<ReportQueue>();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto unreported = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<std::string> account;
  ReporterHandle handle(queue, dropped, [&] { return account; }, unreported, [] { return std::string("r-1"); });
  EXPECT_EQ(handle.enqueue(job_for("while signed out")), Handed::NotSignedIn);
  EXPECT_EQ(handle.enqueue(job_for("still signed out")), Handed::NotSignedIn);
  account = "id-ana";
  EXPECT_EQ(handle.enqueue(job_for("signed in")), Handed::Queued);
  EXPECT_EQ(unreported->load(), 2u);
  EXPECT_EQ(dropped->load(), 0u);
  const auto job = queue->pop_for(std::chrono::milliseconds(0));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->text, "signed in");
  EXPECT_EQ(job->account, "id-ana");
  EXPECT_EQ(job->report_id, "r-1");  // made when it was judged
  EXPECT_FALSE(queue->pop_for(std::chrono::milliseconds(0)));
}

TEST(DeliverReport, AnAnswerPastTheReadersRangeIsATemporaryFailure) {
  FakeBackend f;
  const std::string huge = "1" + std::string(400, '0');
  f.http.handler = [&](const os::HttpRequest&) -> Answer {
    return os::HttpResponse{200, R"({"outcome":"a","tenant_bundle_version":)" + huge + R"(,"global_snapshot_version":1})"};
  };
  const auto result = deliver_report(f.backend, job_for("hello"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Temporary);
  EXPECT_TRUE(result.error().text.starts_with("evaluate decode: number overflow")) << result.error().text;
}

class LoopTest : public testing::SpoolFixture {
 protected:
  LoopTest() {
    setup.spool_path = spool;
    setup.fetch_policy = [this](const Backend&) {
      ++fetches;
      return policy_ok;
    };
    setup.send_heartbeat = [this](const Backend&) {
      ++heartbeats;
      return heartbeat_ok;
    };
  }
  FakeBackend f;
  ReporterSetup setup;
  std::atomic<std::uint64_t> dropped{0};
  int fetches = 0, heartbeats = 0;
  bool policy_ok = true, heartbeat_ok = true;
};

TEST_F(LoopTest, ScheduleOfFlushPolicyAndHeartbeat) {
  using std::chrono::seconds;
  const os::SteadyTime t0{};
  ReporterLoop loop(f.backend, setup, console, dropped);
  rewrite_spool(spool, {to_spooled(job_for("waiting"))}, console);
  f.token_error = "not signed in";
  loop.begin(t0);
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(heartbeats, 1);
  EXPECT_EQ(console.stdout_text, "             \u00b7 1 report(s) waiting to be delivered\n");

  struct Step {
    int at;  // seconds after start
    bool policy_ok, heartbeat_ok;
    int fetches, heartbeats, flushes;  // totals after the step
  };
  const Step steps[] = {
      {60, true, true, 1, 1, 1},     // exactly a minute: not yet more than one
      {61, true, true, 1, 1, 2},     // flush
      {100, true, true, 1, 1, 2},
      {301, false, true, 2, 1, 3},   // policy due (and a flush); this fetch fails...
      {302, true, true, 3, 1, 3},    // ...so it is tried again on the next turn
      {600, true, true, 3, 1, 4},
      {602, true, true, 3, 1, 4},    // 300 s after the good fetch: not yet
      {603, true, true, 4, 1, 4},
      {901, true, false, 4, 2, 5},   // heartbeat due; it fails...
      {902, true, true, 4, 3, 5},    // ...and is sent again on the next turn
      {1000, true, true, 5, 3, 6},
  };

  for (const auto& s : steps) {
    policy_ok = s.policy_ok;
    heartbeat_ok = s.heartbeat_ok;
    loop.after_wait(t0 + seconds(s.at));
    EXPECT_EQ(fetches, s.fetches) << s.at;
    EXPECT_EQ(heartbeats, s.heartbeats) << s.at;
    std::size_t flushes = 0;
    for (auto p = console.stdout_text.find("waiting"); p != std::string::npos;
         p = console.stdout_text.find("waiting", p + 1)) {
      ++flushes;
    }
    EXPECT_EQ(flushes, static_cast<std::size_t>(s.flushes)) << s.at;
  }
}

TEST_F(LoopTest, NewJobsAreDeliveredOrDeferredToTheSpool) {
  std::vector<std::pair<std::string, bool>> judged;
  setup.judged_send = [&](const ReportJob& job, bool delivered) { judged.emplace_back(job.text, delivered); };
  setup.coverage = std::make_shared<CoverageFeed>();
  ReporterLoop loop(f.backend, setup, console, dropped);
  f.http.handler = [](const os::HttpRequest&) { return evaluated("warned"); };
  loop.handle(job_for("first"));
  EXPECT_EQ(console.stdout_text, "             \u2192 server: warned\n");

  f.http.handler = [](const os::HttpRequest&) -> Answer { return std::unexpected(os::status_error(503)); };
  ReportJob with_file = job_for("second");
  with_file.paste = true;
  with_file.attachments = {{"a.pdf", std::nullopt, 3}};
  loop.handle(with_file);
  EXPECT_EQ(console.stderr_text, "             \u00b7 deferred (evaluate: http status: 503)\n");
  const auto spooled = read_spool(spool);
  ASSERT_EQ(spooled.records.size(), 1u);
  EXPECT_EQ(spooled.records[0], (SpooledJob{"second", "ChatGPT", "blocked_before_send", true, 1700000000, 0}));
  // Each new job is told once, as delivered or waiting; the spool's later flushes are not.
  f.http.handler = [](const os::HttpRequest&) { return evaluated("warned"); };
  dropped = 3;
  loop.after_wait(os::SteadyTime{} + std::chrono::hours(1));
  EXPECT_EQ(judged, (std::vector<std::pair<std::string, bool>>{{"first", true}, {"second", false}}));
  // For the heartbeat: one delivered at once, one spooled and delivered by the flush, three
  // shed by a full queue.
  EXPECT_EQ(setup.coverage->snapshot(), (CoverageCounts{0, 0, 2, 3, 1}));
}

// A crash at any step of a delivery must find the report in the spool: it is written
// before the first call and taken out only once the backend has accepted it.
TEST_F(LoopTest, AReportIsInTheSpoolForItsWholeDelivery) {
  ReporterLoop loop(f.backend, setup, console, dropped);
  struct Case {
    const char* name;
    Answer ingest;
    std::size_t left;  // records in the spool afterwards
  };
  const Case cases[] = {
      {"accepted", Answer(os::HttpResponse{200, ""}), 0},
      {"ingest down", std::unexpected(os::status_error(503)), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> seen;  // records in the spool at each call
    f.http.handler = [&](const os::HttpRequest& r) -> Answer {
      const auto during = read_spool(spool);
      seen.push_back(during.records.size());
      if (!during.records.empty()) {
        EXPECT_EQ(during.records.back().text, c.name);
      }
      return r.url.ends_with("/evaluate") ? evaluated() : c.ingest;
    };
    loop.handle(job_for(c.name));
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(read_spool(spool).records.size(), c.left);
  }
  // Delivered reports leave no spool behind; the deferred one stays, once.
  const auto kept = read_spool(spool);
  ASSERT_EQ(kept.records.size(), 1u);
  EXPECT_EQ(kept.records[0].text, "ingest down");
  EXPECT_EQ(console.stderr_text, "             \u00b7 deferred (ingest: http status: 503)\n");
}

// A report's id is made once and carried by every attempt, as a body field of the event
// and an Idempotency-Key header on both calls; while this process's reporter is delivering
// a line, its own flush leaves it alone.
TEST_F(LoopTest, EveryAttemptCarriesTheSameIdAndAClaimedLineIsNotFlushed) {
  int made = 0;
  setup.new_report_id = [&] { return "id-" + std::to_string(++made); };
  ReporterLoop loop(f.backend, setup, console, dropped);
  ReportJob job = job_for("retried");
  const auto slot = loop.write_ahead(job);
  ASSERT_TRUE(slot);
  EXPECT_EQ(job.report_id, "id-1");

  flush_spool(f.backend, spool, console);  // the line is being delivered: not flushed
  EXPECT_TRUE(f.http.requests.empty());

  f.http.handler = [](const os::HttpRequest& r) -> Answer {
    return r.url.ends_with("/evaluate") ? evaluated() : Answer(std::unexpected(os::status_error(503)));
  };
  loop.deliver(job, slot);  // deferred: from now on a flush may take it
  f.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  flush_spool(f.backend, spool, console);
  EXPECT_FALSE(os::exists(spool));
  EXPECT_EQ(made, 1);
  const auto keys = [](const std::vector<os::HttpRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
      for (const auto& [name, value] : r.headers) {
        if (name == "Idempotency-Key") out.push_back(value);
      }
    }
    return out;
  };
  EXPECT_EQ(keys(f.http.requests), std::vector<std::string>(4, "id-1"));
  for (const auto& ingest : f.http.to("/events/ingest")) {
    EXPECT_EQ(nlohmann::json::parse(ingest.body)["report_id"], "id-1");
  }
}

// A spool that cannot be written (a full disk; here a folder that is a file) loses the
// report: the loss is counted where someone sees it, not only on standard error.
TEST_F(LoopTest, AReportLostToAnUnwritableSpoolIsCounted) {
  const std::string blocker = os::join_path(dir.path(), "blocker");
  ASSERT_TRUE(os::write_file_atomic(blocker, "x"));
  setup.spool_path = os::join_path(blocker, "spool.dat");
  setup.coverage = std::make_shared<CoverageFeed>();
  ReporterLoop loop(f.backend, setup, console, dropped);
  f.http.handler = [](const os::HttpRequest&) -> Answer { return std::unexpected(os::status_error(503)); };
  loop.handle(job_for("lost"));
  EXPECT_NE(console.stderr_text.find("a report is lost"), std::string::npos) << console.stderr_text;
  const auto counts = setup.coverage->snapshot();
  EXPECT_EQ(counts.reports_lost, 1u);
  EXPECT_EQ(counts.reports_shed, 1u);
}

TEST_F(LoopTest, DeliveredReportsLeaveNoSpoolFile) {
  ReporterLoop loop(f.backend, setup, console, dropped);
  f.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  for (int i = 0; i < 3; ++i) loop.handle(job_for("clean " + std::to_string(i)));
  EXPECT_FALSE(os::exists(spool));
  // Written ahead one after another (the spooler runs ahead of a busy reporter), then
  // delivered: the last leaves a file of blanks only, which goes too.
  std::vector<std::pair<ReportJob, std::optional<SpoolSlot>>> ahead;
  for (int i = 0; i < 3; ++i) {
    ReportJob job = job_for("ahead " + std::to_string(i));
    auto slot = loop.write_ahead(job);
    ahead.emplace_back(std::move(job), std::move(slot));
  }
  for (const auto& [job, slot] : ahead) loop.deliver(job, slot);
  EXPECT_FALSE(os::exists(spool));
  // A deferred one before them: theirs are blanked in place and the next flush compacts.
  ReporterLoop down(f.backend, setup, console, dropped);
  f.http.handler = [](const os::HttpRequest&) -> Answer { return std::unexpected(os::status_error(503)); };
  down.handle(job_for("deferred"));
  f.http.handler = [](const os::HttpRequest&) { return evaluated(); };
  loop.handle(job_for("after it"));
  EXPECT_EQ(read_spool(spool).records.size(), 1u);
  flush_spool(f.backend, spool, console);
  EXPECT_FALSE(os::exists(spool));
}

// The backend's words reach the user's terminal: a control sequence in them is shown
// escaped, never obeyed, whichever line carries it.
TEST_F(LoopTest, WhatTheBackendSaysIsPrintedEscaped) {
  struct Case {
    const char* name;
    Answer evaluate;
    const char* shown;  // expected in the console output
  };
  const Case cases[] = {
      {"outcome",
       os::HttpResponse{200, R"({"outcome":"ok\u001b]0;pwned\u0007\u001b[2J","tenant_bundle_version":1,"global_snapshot_version":1})"},
       "server: ok\\x1b]0;pwned\\x07\\x1b[2J\n"},
      {"undecodable answer", os::HttpResponse{200, "\x1b[2J\x07"}, "deferred (evaluate decode: "},
      {"transport text", std::unexpected(os::HttpError{"proxy said \x1b[31mno\r", 0}),
       "deferred (evaluate: proxy said \\x1b[31mno\\x0d)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console.stdout_text.clear();
    console.stderr_text.clear();
    ReporterLoop loop(f.backend, setup, console, dropped);
    f.http.handler = [&](const os::HttpRequest& r) -> Answer {
      return r.url.ends_with("/evaluate") ? c.evaluate : Answer(os::HttpResponse{200, ""});
    };
    loop.handle(job_for(c.name));
    const std::string said = console.stdout_text + console.stderr_text;
    EXPECT_NE(said.find(c.shown), std::string::npos) << said;
    for (const char ch : said) {
      EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f) << said;
    }
  }
}

TEST_F(LoopTest, QueueNeverBlocksAndCountsWhatItDrops) {
  auto queue = std::make_shared<ReportQueue>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    ReporterHandle handle(queue, counter);
    // Nobody is taking jobs (the thread is stuck on a slow request).
    for (int i = 0; i < 257; ++i) enqueue_report(handle, job_for(std::to_string(i)));
    EXPECT_EQ(counter->load(), 1u);
    EXPECT_FALSE(queue->closed_and_empty());
  }
  // Every handle gone: the queue is closed, and what was queued is still delivered.
  int taken = 0;
  while (queue->pop_for(std::chrono::milliseconds(0))) ++taken;
  EXPECT_EQ(taken, 256);
  EXPECT_TRUE(queue->closed_and_empty());

  // The queue-full line shows the count once, on the next turn.
  ReporterLoop loop(f.backend, setup, console, *counter);
  loop.after_wait(os::SteadyTime{});
  loop.after_wait(os::SteadyTime{});
  EXPECT_EQ(console.stderr_text, "             \u2717 1 report(s) dropped: queue full\n");

  // A thread that has ended takes nothing more.
  auto ended = std::make_shared<ReportQueue>();
  ended->consumer_ended();
  ReporterHandle orphan(ended, counter);
  enqueue_report(orphan, job_for("x"));
  EXPECT_EQ(counter->load(), 1u);
}

TEST_F(LoopTest, ThreadBodyDeliversInOrderAndEndsWhenHandlesAreGone) {
  f.http.handler = [](const os::HttpRequest& r) -> Answer {
    return r.url.ends_with("/evaluate") ? evaluated() : Answer(os::HttpResponse{200, ""});
  };
  auto queue = std::make_shared<ReportQueue>();
  ReporterLoop loop(f.backend, setup, console, dropped);
  std::thread thread;
  {
    ReporterHandle handle(queue, std::make_shared<std::atomic<std::uint64_t>>(0));
    for (int i = 0; i < 5; ++i) handle.enqueue(job_for("job " + std::to_string(i)));
    thread = std::thread([&] { runtime::run_reporter(loop, *queue, std::chrono::milliseconds(50)); });
  }
  thread.join();  // returns only because the last handle closed the queue
  std::vector<std::string> texts;
  for (const auto& r : f.http.to("/events/ingest")) texts.push_back(nlohmann::json::parse(r.body)["prompt_text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"job 0", "job 1", "job 2", "job 3", "job 4"}));
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(heartbeats, 1);
}

// Whatever a step throws, the thread says so and goes on: the job is kept in the spool,
// later jobs are delivered, and a failing policy fetch does not end the loop.
TEST_F(LoopTest, TheThreadSurvivesFaultsInAnyStep) {
  int evaluations = 0;
  f.http.handler = [&](const os::HttpRequest& r) -> Answer {
    if (r.url.ends_with("/evaluate") && ++evaluations == 1) throw std::length_error("odd answer");
    return r.url.ends_with("/evaluate") ? evaluated() : Answer(os::HttpResponse{200, ""});
  };
  setup.fetch_policy = [](const Backend&) -> bool { throw std::runtime_error("policy reader"); };
  auto queue = std::make_shared<ReportQueue>();
  ReporterLoop loop(f.backend, setup, console, dropped);
  std::thread thread;
  {
    ReporterHandle handle(queue, std::make_shared<std::atomic<std::uint64_t>>(0));
    for (int i = 0; i < 3; ++i) handle.enqueue(job_for("job " + std::to_string(i)));
    thread = std::thread([&] { runtime::run_reporter(loop, *queue, std::chrono::milliseconds(10)); });
  }
  thread.join();
  std::vector<std::string> texts;
  for (const auto& r : f.http.to("/events/ingest")) texts.push_back(nlohmann::json::parse(r.body)["prompt_text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"job 1", "job 2"}));
  const auto spooled = read_spool(spool);
  ASSERT_EQ(spooled.records.size(), 1u);
  EXPECT_EQ(spooled.records[0].text, "job 0");
  EXPECT_NE(console.stderr_text.find("\u00b7 deferred (unexpected failure: odd answer)\n"), std::string::npos)
      << console.stderr_text;
  EXPECT_NE(console.stderr_text.find("\u2717 reporter: unexpected failure: policy reader\n"), std::string::npos)
      << console.stderr_text;
}

}  // namespace
}  // namespace velmir::reporting

namespace velmir::reporting {
namespace {

class EndTest : public testing::SpoolFixture {};

// An orderly end hands what is still queued to the spool instead of losing it, within the
// time it is given.
TEST_F(EndTest, QueuedJobsGoToTheSpoolWhileTimeIsLeft) {
  auto queue = std::make_shared<ReportQueue>();
  ReporterHandle handle(queue, std::make_shared<std::atomic<std::uint64_t>>(0));
  for (const char* t : {"one", "two", "three"}) {
    ReportJob job;
    job.text = t;
    job.destination = "ChatGPT";
    handle.enqueue(job);
  }
  int budget = 2;
  EXPECT_EQ(spool_queued(handle, spool, console, [&] { return budget-- > 0; }), 2u);
  const auto records = read_spool(spool).records;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "one");
  EXPECT_EQ(records[1].text, "two");
  EXPECT_TRUE(handle.take_queued().jobs.empty());
}

}  // namespace
}  // namespace velmir::reporting

namespace velmir::reporting {
namespace {

// The queue stays open while any handle lives (the thread would otherwise end at once and
// every later report be dropped), and closes with the last one.
TEST(ReporterHandle, QueueClosesWithTheLastHandleOnly) {
  auto queue = std::make_shared<ReportQueue>();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    ReporterHandle handle(queue, dropped);
    EXPECT_FALSE(queue->closed_and_empty());
    {
      ReporterHandle copy = handle;
      copy.enqueue(ReportJob{});
    }
    EXPECT_TRUE(queue->pop_for(std::chrono::milliseconds(0)).has_value());
    EXPECT_FALSE(queue->closed_and_empty());
    handle.enqueue(ReportJob{});
    EXPECT_EQ(dropped->load(), 0u);
    EXPECT_TRUE(queue->pop_for(std::chrono::milliseconds(0)).has_value());
  }
  EXPECT_TRUE(queue->closed_and_empty());
}

}  // namespace
}  // namespace velmir::reporting
