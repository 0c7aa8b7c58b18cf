// The download job against the test server, with real files in a scratch
// folder.

#include "UpdateManager/DownloaderBackgrounder.h"
#include "testsupport/ChildTest.h"
#include "testsupport/Files.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Payloads.h"

#include "testserver/TestServer.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Quendal::Testing::ChildArguments;
using Quendal::Testing::ChildResult;
using Quendal::Testing::DownloadPayload;
using Quendal::Testing::FileSizeOf;
using Quendal::Testing::LogCapture;
using Quendal::Testing::LogLine;
using Quendal::Testing::ReadFile;
using Quendal::Testing::RunChildTest;
using Quendal::Testing::ScratchFolder;
using Quendal::Testing::WriteFile;
using Quendal::UpdateManager::DownloaderBackgrounder;
using Quendal::UpdateManager::DownloadState;
using testserver::Fault;
using testserver::TestServer;

namespace {

const char* const FilePath = "/files/setup.bin";

std::string StateName(DownloadState state)
{
    switch (state) {
    case DownloadState::Idle:
        return "Idle";
    case DownloadState::Downloading:
        return "Downloading";
    case DownloadState::Paused:
        return "Paused";
    case DownloadState::Completed:
        return "Completed";
    case DownloadState::Failed:
        return "Failed";
    }
    return "state " + std::to_string(static_cast<int>(state));
}

} // namespace

namespace Quendal {
namespace UpdateManager {
void PrintTo(DownloadState state, std::ostream* os)
{
    *os << StateName(state);
}
} // namespace UpdateManager
} // namespace Quendal

class DownloadJob : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }

    std::string Serve(const std::string& path = FilePath)
    {
        server.AddContent(path, payload);
        return server.Url(path);
    }

    DownloaderBackgrounder::Data Record(const std::string& url, const std::string& file, int64_t resumeOffset = 0)
    {
        return DownloaderBackgrounder::Data(url, file, md5, static_cast<int64_t>(payload.size()), resumeOffset);
    }

    // The state once the last job has ended.
    static DownloadState WaitForEnd(DownloaderBackgrounder& downloader)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!downloader.IsFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return downloader.GetState();
    }

    // Waits until the running job has written something.
    static bool WaitForProgress(DownloaderBackgrounder& downloader)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (downloader.GetProgress() <= 0.0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return downloader.GetProgress() > 0.0;
    }

    std::vector<testserver::RecordedRequest> Requests(const std::string& path = FilePath) const
    {
        return server.RequestsFor(path);
    }

    std::string CompleteLine(const std::string& file) const { return "Download complete (\"" + file + "\")"; }

    LogCapture log{{"download"}};
    ScratchFolder scratch;
    TestServer server;
    const std::string payload = DownloadPayload(200 * 1024);
    const std::string md5 = testserver::Md5Hex(payload);
    const std::string target = scratch.File("setup.bin");
    std::unique_ptr<DownloaderBackgrounder> downloader = std::make_unique<DownloaderBackgrounder>("soft/TEST");
};

TEST_F(DownloadJob, CompletesAndChecksTheWholeFile)
{
    enum class Expected { Lower, Upper, Wrong, None };
    struct Case {
        const char* name;
        Expected checksum;
        DownloadState state;
        const char* line;
    };
    const Case cases[] = {
        {"lower-case checksum", Expected::Lower, DownloadState::Completed, "Checksum : '"},
        {"upper-case checksum", Expected::Upper, DownloadState::Completed, "Checksum : '"},
        {"wrong checksum", Expected::Wrong, DownloadState::Failed, "Bad checksum for "},
        {"no checksum", Expected::None, DownloadState::Completed, "Can't verify download."},
    };
    const std::string url = Serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(target);
        server.ClearRequests();
        std::string expected;
        switch (c.checksum) {
        case Expected::Lower:
            expected = md5;
            break;
        case Expected::Upper:
            expected = boost::algorithm::to_upper_copy(md5);
            break;
        case Expected::Wrong:
            expected = testserver::Md5Hex("something else");
            break;
        case Expected::None:
            break;
        }
        const int before = static_cast<int>(log.Lines().size());

        downloader->Start(DownloaderBackgrounder::Data(url, target, expected, static_cast<int64_t>(payload.size()), 0));
        EXPECT_EQ(WaitForEnd(*downloader), c.state);

        EXPECT_EQ(ReadFile(target), payload); // a failed check leaves the file
        EXPECT_EQ(downloader->GetOutcome().checksum, c.checksum == Expected::None ? std::string() : md5);
        EXPECT_DOUBLE_EQ(downloader->GetProgress(), 1.0);
        EXPECT_GE(log.IndexOf(c.line, before), 0);
        const int start = log.IndexOf("HttpDownload Start " + url + " -> \"" + target + "\" (expected size: " +
                                          std::to_string(payload.size()) + ", checksum: " + expected,
                                      before);
        EXPECT_GE(start, 0);
        EXPECT_GT(log.IndexOf(CompleteLine(target), before), start);
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].hasRange);
    }
}

// The checksum is handed out with the state word of the job that computed it.
TEST_F(DownloadJob, TheChecksumComesWithItsState)
{
    const std::string url = Serve();
    const std::string other = DownloadPayload(10000, 5);
    server.AddContent("/files/other.bin", other);

    downloader->Start(Record(url, target));
    ASSERT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    DownloaderBackgrounder::Outcome outcome = downloader->GetOutcome();
    EXPECT_EQ(outcome.state, DownloadState::Completed);
    EXPECT_EQ(outcome.checksum, md5);

    server.SetFault("/files/other.bin", Fault::Trickle(1024, std::chrono::milliseconds(20)), 1);
    downloader->Start(DownloaderBackgrounder::Data(server.Url("/files/other.bin"), scratch.File("other.bin"),
                                                   testserver::Md5Hex(other), 10000, 0));
    outcome = downloader->GetOutcome();
    EXPECT_FALSE(outcome.state == DownloadState::Completed);
    EXPECT_EQ(outcome.checksum, "") << "the last job's checksum went with its state";

    ASSERT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    outcome = downloader->GetOutcome();
    EXPECT_EQ(outcome.state, DownloadState::Completed);
    EXPECT_EQ(outcome.checksum, testserver::Md5Hex(other));
}

TEST_F(DownloadJob, ResumesAfterAnInterruptedTransfer)
{
    struct Case {
        const char* name;
        Fault fault;
        bool exact; // the file holds every byte sent before the cut
    };
    const int64_t cut = 50000;
    const Case cases[] = {
        {"connection reset", Fault::ResetAfter(cut), false},
        {"early clean close", Fault::CloseAfter(cut), true},
        {"stall until the time-out", Fault::StallAfter(cut), true},
    };
    // A short time-out, so that the stall ends soon.
    downloader = std::make_unique<DownloaderBackgrounder>("soft/TEST", std::chrono::milliseconds(1000));
    const std::string url = Serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(target);
        server.ClearRequests();
        server.SetFault(FilePath, c.fault, 1);

        downloader->Start(Record(url, target));
        ASSERT_EQ(WaitForEnd(*downloader), DownloadState::Paused);
        const int64_t partial = FileSizeOf(target);
        if (c.exact) {
            EXPECT_EQ(partial, cut);
        }
        EXPECT_LE(partial, cut);
        EXPECT_EQ(ReadFile(target), payload.substr(0, static_cast<std::size_t>(partial)));
        EXPECT_LT(downloader->GetProgress(), 1.0);

        downloader->Start(Record(url, target, partial));
        ASSERT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
        EXPECT_EQ(testserver::Md5HexOfFile(target), md5);
        EXPECT_EQ(FileSizeOf(target), static_cast<int64_t>(payload.size()));
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_FALSE(requests[0].hasRange);
        if (partial > 0) {
            EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partial) + "-");
        }
    }
}

TEST_F(DownloadJob, StartsAgainFromZeroWhenTheServerIgnoresRange)
{
    const std::string url = Serve();
    // Not a prefix of the installer: appending the whole body would keep it.
    WriteFile(target, DownloadPayload(30000, 7));
    server.SetFault(FilePath, Fault::IgnoreRange(), 1);

    downloader->Start(Record(url, target, 30000));
    EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    EXPECT_EQ(ReadFile(target), payload);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=30000-");
    EXPECT_TRUE(log.Contains("downloaded again from the start"));
}

TEST_F(DownloadJob, KeepsAPartialFileOnlyWhenItsSizeIsTheRecordedOffset)
{
    struct Case {
        const char* name;
        int64_t fileSize; // -1: no file
        int64_t offset;
        const char* range; // expected Range header, empty: none
    };
    const Case cases[] = {
        {"matching partial file", 4000, 4000, "bytes=4000-"},
        {"partial file of another size", 4000, 3000, ""},
        {"offset 0 with a partial file", 4000, 0, ""},
        {"offset without a file", -1, 4000, ""},
    };
    const std::string url = Serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(target);
        server.ClearRequests();
        if (c.fileSize >= 0)
            WriteFile(target, payload.substr(0, static_cast<std::size_t>(c.fileSize)));

        downloader->Start(Record(url, target, c.offset));
        EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
        EXPECT_EQ(ReadFile(target), payload);
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].range, c.range);
    }
}

TEST_F(DownloadJob, RangeNotSatisfiable)
{
    struct Case {
        const char* name;
        std::string file;
        bool withContentRange;
        DownloadState state;
    };
    const Case cases[] = {
        {"416 that says the file is complete", payload, true, DownloadState::Completed},
        {"416 for a file longer than the resource", payload + std::string(100, 'x'), true, DownloadState::Failed},
        {"416 without Content-Range", payload, false, DownloadState::Failed},
    };
    const std::string url = Serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        server.ClearFaults();
        if (!c.withContentRange)
            server.SetFault(FilePath, Fault::Without416ContentRange());
        WriteFile(target, c.file);
        const int64_t offset = static_cast<int64_t>(c.file.size());

        downloader->Start(Record(url, target, offset));
        EXPECT_EQ(WaitForEnd(*downloader), c.state);
        EXPECT_EQ(ReadFile(target), c.file); // nothing appended, nothing removed
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(offset) + "-");
    }
}

TEST_F(DownloadJob, ChecksTheAnnouncedSizeWhenTheServerGivesNoLength)
{
    struct Case {
        const char* name;
        Fault fault;
        std::string body;
        int64_t expectedSize;
        bool checksum;
        DownloadState state;
        const char* line; // empty: none expected
    };
    const int64_t size = static_cast<int64_t>(payload.size());
    const Case cases[] = {
        {"chunked body of the announced size", Fault::Chunked(), payload, size, true, DownloadState::Completed, ""},
        {"body without length of the announced size", Fault::NoContentLength(), payload, size, true,
         DownloadState::Completed, ""},
        {"chunked body one byte short of the announced size", Fault::Chunked(), payload, size + 1, true,
         DownloadState::Failed, "is expected"},
        {"no size known: the checksum decides", Fault::Chunked(), payload, 0, true, DownloadState::Completed,
         "Invalid expected size for "},
        {"empty chunked body", Fault::Chunked(), std::string(), 0, false, DownloadState::Failed,
         "is 0 while a non-empty file is expected"},
        {"empty body of length 0", Fault(), std::string(), 0, false, DownloadState::Failed,
         "is 0 while a non-empty file is expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(target);
        server.ClearFaults();
        server.AddContent(FilePath, c.body);
        server.SetFault(FilePath, c.fault);
        const int before = static_cast<int>(log.Lines().size());

        downloader->Start(DownloaderBackgrounder::Data(
            server.Url(FilePath), target, c.checksum ? testserver::Md5Hex(c.body) : std::string(), c.expectedSize, 0));
        EXPECT_EQ(WaitForEnd(*downloader), c.state);
        EXPECT_EQ(ReadFile(target), c.body);
        if (*c.line != '\0') {
            EXPECT_GE(log.IndexOf(c.line, before), 0);
        }
        // Computed and compared also when the size check has failed.
        EXPECT_EQ(log.IndexOf("Checksum : '", before) >= 0, c.checksum);
    }
}

TEST_F(DownloadJob, RefusedAnswersFailAndAnUnreachableServerPauses)
{
    TestServer gone;
    gone.Start();
    const std::string unreachable = gone.Url(FilePath);
    gone.Stop();

    struct Case {
        const char* name;
        std::string url;
        DownloadState state;
    };
    server.SetAnswer("/missing", 404, "not here", "text/plain");
    server.SetAnswer("/broken", 500, "oops", "text/plain");
    const std::string https = "https://127.0.0.1:" + std::to_string(server.Port()) + FilePath;
    Serve();
    const Case cases[] = {
        {"404", server.Url("/missing"), DownloadState::Failed},
        {"500", server.Url("/broken"), DownloadState::Failed},
        {"https is refused, never requested as a host named https", https, DownloadState::Failed},
        {"server unreachable", unreachable, DownloadState::Paused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = static_cast<int>(log.Lines().size());
        downloader->Start(Record(c.url, target));
        EXPECT_EQ(WaitForEnd(*downloader), c.state);
        EXPECT_GE(log.IndexOf(CompleteLine(target), before), 0);
        EXPECT_LT(log.IndexOf("Checksum : '", before), 0) << "no verification";
        EXPECT_LT(log.IndexOf("The size of ", before), 0) << "no verification";
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(DownloadJob, UrlSchemes)
{
    const std::string url = Serve();
    const std::string bare = url.substr(std::string("http://").size());

    struct Case {
        const char* name;
        std::string url;
        DownloadState state;
        std::string line;
    };
    const Case cases[] = {
        {"no scheme gets http://", bare, DownloadState::Completed, "HttpDownload Start " + url + " -> "},
        {"upper-case HTTP:// is kept", "HTTP://" + bare, DownloadState::Completed,
         "HttpDownload Start HTTP://" + bare + " -> "},
        {"ftp:// fails", "ftp://" + bare, DownloadState::Failed, "FTP is not supported"},
        {"FTP:// fails", "FTP://" + bare, DownloadState::Failed, "FTP is not supported"},
        // No host to reach: the server counts as unreachable.
        {"empty URL", "", DownloadState::Paused, "HttpDownload Start http:// -> "},
        {"URL without a host", "http:///files/setup.bin", DownloadState::Paused,
         "HttpDownload Start http:///files/setup.bin -> "},
        // A password shows as *** in every line.
        {"password", "http://user:secret@" + bare, DownloadState::Completed,
         "HttpDownload Start http://user:***@" + bare + " -> "},
        {"password, no scheme", "user:secret@" + bare, DownloadState::Completed,
         "HttpDownload Start http://user:***@" + bare + " -> "},
        {"password, ftp", "ftp://user:secret@" + bare, DownloadState::Failed,
         "Can't download ftp://user:***@" + bare + ": FTP is not supported"},
        {"password, URL the parser rejects", "http://user:secret@127.0.0.1:99999/setup.bin", DownloadState::Failed,
         "Error while downloading http://user:***@127.0.0.1:99999/setup.bin to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(target);
        server.ClearRequests();
        const int before = static_cast<int>(log.Lines().size());
        downloader->Start(Record(c.url, target));
        EXPECT_EQ(WaitForEnd(*downloader), c.state);
        EXPECT_GE(log.IndexOf(c.line, before), 0) << c.line;
        EXPECT_EQ(Requests().size(), c.state == DownloadState::Completed ? 1u : 0u);
    }
    for (const LogLine& line : log.Find("FTP is not supported"))
        EXPECT_EQ(line.level, "error") << line;
    for (const LogLine& line : log.Lines())
        EXPECT_EQ(line.message.find("secret"), std::string::npos) << line;
}

TEST_F(DownloadJob, HostsThatBeginLikeASchemeArePlainHostNames)
{
    // Keep the worker busy so that these jobs are stopped before they
    // connect: only their start lines are looked at.
    server.SetFault(FilePath, Fault::Trickle(1024, std::chrono::milliseconds(20)), 1);
    downloader->Start(Record(Serve(), target));
    ASSERT_TRUE(WaitForProgress(*downloader));
    downloader->Start(Record("ftpmirror.example/setup.bin", scratch.File("a.bin")));
    downloader->Start(Record("httpd.example/setup.bin", scratch.File("b.bin")));
    downloader->Stop(true);
    EXPECT_EQ(downloader->GetState(), DownloadState::Paused);
    EXPECT_TRUE(log.Contains("HttpDownload Start http://ftpmirror.example/setup.bin -> "));
    EXPECT_TRUE(log.Contains("HttpDownload Start http://httpd.example/setup.bin -> "));
    EXPECT_FALSE(log.Contains("FTP is not supported"));
}

TEST_F(DownloadJob, StopWithWaitPausesTheRunningJobAfterItsChunkAndKeepsThePartialFile)
{
    const std::string url = Serve();
    server.SetFault(FilePath, Fault::Trickle(1024, std::chrono::milliseconds(20)), 1);
    downloader->Start(Record(url, target));
    ASSERT_TRUE(WaitForProgress(*downloader));

    downloader->Stop(true);
    EXPECT_EQ(downloader->GetState(), DownloadState::Paused);
    EXPECT_TRUE(log.Contains(CompleteLine(target)));
    EXPECT_FALSE(log.Contains("Checksum : '"));
    EXPECT_FALSE(log.Contains("The size of "));
    const int64_t partial = FileSizeOf(target);
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(ReadFile(target), payload.substr(0, static_cast<std::size_t>(partial)));

    downloader->Start(Record(url, target, partial));
    EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    EXPECT_EQ(ReadFile(target), payload);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partial) + "-");
}

TEST_F(DownloadJob, StopWithoutWaitLeavesNothingThatStopsTheNextJob)
{
    const std::string url = Serve();
    server.SetFault(FilePath, Fault::Trickle(1024, std::chrono::milliseconds(20)), 1);
    downloader->Start(Record(url, target));
    ASSERT_TRUE(WaitForProgress(*downloader));
    downloader->Stop(false);
    downloader->Stop(false);
    downloader->Stop(false);
    EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Paused);
    downloader->Stop(false); // nothing runs: no effect

    const int64_t partial = FileSizeOf(target);
    downloader->Start(Record(url, target, partial));
    EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    EXPECT_EQ(ReadFile(target), payload);
}

TEST_F(DownloadJob, StopReachesAJobThatHasNotStartedAndWaitsForIt)
{
    const std::string url = Serve();
    const std::string second = Serve("/files/second.bin");
    const std::string secondTarget = scratch.File("second.bin");
    server.SetFault(FilePath, Fault::Trickle(1024, std::chrono::milliseconds(20)), 1);
    downloader->Start(Record(url, target));
    ASSERT_TRUE(WaitForProgress(*downloader));
    downloader->Start(Record(second, secondTarget)); // queued behind the first

    downloader->Stop(true);
    EXPECT_EQ(downloader->GetState(), DownloadState::Paused);
    EXPECT_TRUE(log.Contains(CompleteLine(secondTarget))) << "the queued job has ended";
    EXPECT_TRUE(Requests("/files/second.bin").empty());
    EXPECT_EQ(FileSizeOf(secondTarget), -1);

    // The stop was for the jobs started before it.
    downloader->Start(Record(second, secondTarget));
    EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    EXPECT_EQ(ReadFile(secondTarget), payload);
}

TEST_F(DownloadJob, JobsRunInPostingOrder)
{
    const std::string first = Serve("/files/first.bin");
    const std::string second = Serve("/files/second.bin");
    downloader->Start(Record(first, scratch.File("first.bin")));
    downloader->Start(Record(second, scratch.File("second.bin")));
    EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
    EXPECT_EQ(ReadFile(scratch.File("first.bin")), payload);
    EXPECT_EQ(ReadFile(scratch.File("second.bin")), payload);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/files/first.bin");
    EXPECT_EQ(requests[1].path, "/files/second.bin");
}

TEST_F(DownloadJob, DestructionStopsTheRunningJobAndCancelsQueuedOnes)
{
    const std::string url = Serve();
    Serve("/files/second.bin");
    server.SetFault(FilePath, Fault::Trickle(1024, std::chrono::milliseconds(20)), 1);
    downloader->Start(Record(url, target));
    ASSERT_TRUE(WaitForProgress(*downloader));
    downloader->Start(Record(server.Url("/files/second.bin"), scratch.File("second.bin")));

    downloader.reset();
    EXPECT_LT(FileSizeOf(target), static_cast<int64_t>(payload.size()));
    EXPECT_TRUE(Requests("/files/second.bin").empty());
    EXPECT_EQ(FileSizeOf(scratch.File("second.bin")), -1);
    EXPECT_TRUE(log.Contains("ActiveDownloader Exit Threadsoft/TEST"));
}

TEST_F(DownloadJob, TargetThatCannotBeWrittenFailsAtOnce)
{
    const std::string url = Serve();
    boost::filesystem::create_directory(scratch.File("folder"));
    struct Case {
        const char* name;
        std::string file;
        const char* line;
    };
    const Case cases[] = {
        {"folder missing", scratch.File("missing/setup.bin"), "Can't open "},
        {"target is a folder", scratch.File("folder"), "Error while downloading "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = static_cast<int>(log.Lines().size());
        downloader->Start(Record(url, c.file));
        EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Failed);
        const int line = log.IndexOf(c.line, before);
        ASSERT_GE(line, 0);
        EXPECT_EQ(log.Lines()[static_cast<std::size_t>(line)].level, "error");
    }
    EXPECT_TRUE(Requests().empty()) << "nothing is downloaded into the void";
}

// A write that fails (here: the file size limit) ends the job at once. The
// limit is set in a child process of the test below (arguments: URL, file);
// SIGXFSZ is ignored there so that write reports EFBIG.
namespace {
constexpr rlim_t ChildFileLimit = 128 * 1024;
} // namespace

QUENDAL_CHILD_TEST(DownloadJobChild, WriteBeyondTheFileSizeLimit)
{
    ASSERT_EQ(ChildArguments().size(), 2u);
    const std::string& url = ChildArguments()[0];
    const std::string& file = ChildArguments()[1];

    ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    const rlimit limit{ChildFileLimit, ChildFileLimit};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    LogCapture log{{"download"}};
    {
        DownloaderBackgrounder downloader("soft/LIMIT");
        downloader.Start(DownloaderBackgrounder::Data(url, file, std::string(), 0, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!downloader.IsFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(downloader.GetState(), DownloadState::Failed);
        EXPECT_GE(downloader.GetProgress(), 0.0);
        EXPECT_LT(downloader.GetProgress(), 1.0);
    }
    const std::vector<LogLine> errors = log.Find("Error while writing ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, "error") << errors[0];
    EXPECT_NE(errors[0].message.find(std::strerror(EFBIG)), std::string::npos) << errors[0];
    EXPECT_FALSE(log.Contains("Checksum"));
    EXPECT_FALSE(log.Contains("The size of "));
}

TEST_F(DownloadJob, WriteFailureFailsAtOnce)
{
    const std::string big = DownloadPayload(1024 * 1024, 3);
    server.AddContent(FilePath, big);

    const ChildResult child =
        RunChildTest("DownloadJobChild.WriteBeyondTheFileSizeLimit", {server.Url(FilePath), target});
    ASSERT_EQ(child.signal, 0) << "child ended by signal " << child.signal << "\n" << child.output;
    EXPECT_EQ(child.exitCode, 0) << "the child's test failed:\n" << child.output;

    // The file holds what the limit let through, and nothing else was tried.
    EXPECT_EQ(FileSizeOf(target), static_cast<int64_t>(ChildFileLimit));
    EXPECT_EQ(ReadFile(target), big.substr(0, ChildFileLimit));
    EXPECT_EQ(Requests().size(), 1u);
}

// A test server that holds each answer until the test lets it go, so that a
// job can be looked at while it waits in Open for the header.
class HeldAnswers {
public:
    HeldAnswers()
    {
        server.SetRequestObserver([this](const testserver::RecordedRequest&) { Hold(); });
        server.Start();
    }
    ~HeldAnswers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        server.Stop();
    }
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;

    TestServer& Server() { return server; }

    void LetOneGo()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++passes;
        }
        changed.notify_all();
    }

private:
    // On the server's connection thread, after the request was recorded.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return released || passes > 0; });
        if (!released)
            --passes;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int passes = 0;
    bool released = false;
    TestServer server; // declared last: stopped before the members above go
};

TEST_F(DownloadJob, FirstProgressComesFromTheKeptPartialFile)
{
    struct Case {
        const char* name;
        int64_t partial;
        int64_t expectedSize;
        double progress;
    };
    const Case cases[] = {
        {"4000 of 10000 bytes kept", 4000, 10000, 0.4},
        {"partial file beyond the announced size", 12000, 10000, 1.0},
        {"no announced size", 4000, 0, 0.0},
    };
    const std::string url = Serve();
    HeldAnswers held;
    held.Server().AddContent(FilePath, payload);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A job cut after 50000 bytes leaves a value that no case expects.
        boost::filesystem::remove(target);
        server.SetFault(FilePath, Fault::CloseAfter(50000), 1);
        downloader->Start(Record(url, target));
        ASSERT_EQ(WaitForEnd(*downloader), DownloadState::Paused);
        const double left = downloader->GetProgress();
        ASSERT_GT(left, 0.0);
        ASSERT_LT(left, 0.4);

        // Once the held server has the request, the job waits for the answer
        // with its first value set.
        WriteFile(target, payload.substr(0, static_cast<std::size_t>(c.partial)));
        const std::size_t before = held.Server().RequestCount();
        downloader->Start(
            DownloaderBackgrounder::Data(held.Server().Url(FilePath), target, md5, c.expectedSize, c.partial));
        ASSERT_TRUE(held.Server().WaitForRequests(before + 1, std::chrono::seconds(30)));
        ASSERT_EQ(downloader->GetState(), DownloadState::Downloading);
        EXPECT_DOUBLE_EQ(downloader->GetProgress(), c.progress);
        held.LetOneGo();
        EXPECT_EQ(WaitForEnd(*downloader), DownloadState::Completed);
        EXPECT_EQ(ReadFile(target), payload);
    }
}
