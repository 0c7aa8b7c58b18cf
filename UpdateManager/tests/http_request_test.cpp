// HttpDownloadRequest against the HTTP test server on 127.0.0.1.

#include "Common/Helpers.h"
#include "UpdateManager/HttpDownloadRequest.h"
#include "UpdateManager/JsonNesting.h"
#include "testsupport/HttpBody.h"
#include "testsupport/LogCapture.h"
#include "testserver/TestServer.h"

#include <Poco/Base64Encoder.h>

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Quendal::Testing::BodyRead;
using Quendal::Testing::LogCapture;
using Quendal::Testing::PatternBody;
using Quendal::Testing::ReadBody;
using Quendal::Testing::SameBytes;
using Quendal::UpdateManager::HttpDownloadRequest;
using Quendal::UpdateManager::MaxJsonNesting;
using Quendal::UpdateManager::TransferStatus;
using testserver::Fault;
using testserver::TestServer;

std::string BasicAuthorization(const std::string& user, const std::string& password)
{
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder << user << ":" << password;
    encoder.close();
    return "Basic " + text.str();
}

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort()
{
    TestServer probe;
    probe.Start();
    const uint16_t port = probe.Port();
    probe.Stop();
    return port;
}

void ExpectSaneProgress(const HttpDownloadRequest& request)
{
    const double progress = request.GetProgress();
    EXPECT_TRUE(std::isfinite(progress));
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
    EXPECT_GE(request.GetTotalSize(), 0);
}

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Start();
        server.AddContent("/setup.bin", body);
        server.AddContent("/other", other);
        host = "127.0.0.1:" + std::to_string(server.Port());
    }

    // Opens `url` and reads the whole body into `out`.
    BodyRead Fetch(const std::string& url, std::ostream& out)
    {
        request.Open(url);
        if (!request.IsAccepted())
            return BodyRead{};
        return ReadBody(request, out);
    }

    std::string Expand(const std::string& pattern) const { return Quendal::ReplaceAll(pattern, "{host}", host); }

    LogCapture log{{"web"}};
    TestServer server;
    HttpDownloadRequest request;
    std::string host;
    const std::string body = PatternBody(20000);
    const std::string other = "other content";
};

// --- URLs --------------------------------------------------------------------

TEST_F(HttpRequestTest, UrlFormsThatAreRequested)
{
    server.AddContent("/", "root");
    struct Case {
        const char* url;
        const char* target; // request target the server saw
        const char* content;
    } cases[] = {
        {"{host}/setup.bin", "/setup.bin", "body"},
        {"http://{host}/setup.bin", "/setup.bin", "body"},
        {"HtTp://{host}/setup.bin", "/setup.bin", "body"},
        {"http://{host}", "/", "root"},
        {"{host}", "/", "root"},
        {"http://{host}/setup.bin?a=1&b=2#part", "/setup.bin?a=1&b=2", "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        server.ClearRequests();
        std::ostringstream out;
        Fetch(Expand(c.url), out);
        EXPECT_TRUE(request.IsAccepted());
        EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        EXPECT_TRUE(SameBytes(std::string(c.content) == "root" ? std::string("root") : body, out.str()));
        const auto requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.target, requests[0].uri);
        EXPECT_EQ("GET", requests[0].method);
        EXPECT_EQ("HTTP/1.1", requests[0].version);
    }
    EXPECT_EQ(1, log.Count("debug", "Request URI: http://" + host + "/setup.bin?a=1&b=2#part"));
    EXPECT_GE(log.Count("debug", "Response Header: HTTP/1.1 200 OK"), 1);
}

TEST_F(HttpRequestTest, OtherSchemesAreRefused)
{
    for (const char* url :
         {"https://{host}/setup.bin", "HTTPS://{host}/setup.bin", "ftp://{host}/setup.bin", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        log.Clear();
        request.Open(Expand(url));
        EXPECT_FALSE(request.IsAccepted());
        EXPECT_EQ(TransferStatus::Error, request.GetStatus());
        EXPECT_FALSE(request.HasMoreData());
        EXPECT_EQ(1, log.Count("error", "Unsupported scheme in URL " + Expand(url)));
    }
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(HttpRequestTest, UrlsTheParserRejectsEndAsConnectionFailed)
{
    for (const std::string& url :
         {std::string("h:99999"), Expand("http://{host}/api/sku%zz/latest"), std::string("http:/setup.bin"),
          Expand("http://{host}:99999/setup.bin"), Expand("http://us%zz@{host}/setup.bin")}) {
        SCOPED_TRACE(url);
        log.Clear();
        EXPECT_NO_THROW(request.Open(url));
        EXPECT_FALSE(request.IsAccepted());
        EXPECT_EQ(TransferStatus::ConnectionFailed, request.GetStatus());
        EXPECT_EQ(1, log.Count("error", "Error connecting to " + url + ": "));

        boost::property_tree::ptree tree;
        bool ok = true;
        EXPECT_NO_THROW(ok = request.GetJson(url, tree, {}));
        EXPECT_FALSE(ok);
        EXPECT_EQ(TransferStatus::ConnectionFailed, request.GetStatus());
    }
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(HttpRequestTest, UnreachableServerIsConnectionFailed)
{
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(ClosedPort()) + "/setup.bin";
    request.Open(url);
    EXPECT_FALSE(request.IsAccepted());
    EXPECT_EQ(TransferStatus::ConnectionFailed, request.GetStatus());
    EXPECT_FALSE(request.HasMoreData());
    EXPECT_EQ(1, log.Count("error", "Error connecting to http://user:***@127.0.0.1:"));
    EXPECT_FALSE(log.Contains("secret"));

    // The same object reaches a live server afterwards.
    std::ostringstream out;
    Fetch(Expand("http://{host}/setup.bin"), out);
    EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
    EXPECT_TRUE(SameBytes(body, out.str()));
}

// --- Session and connection --------------------------------------------------

TEST_F(HttpRequestTest, SameHostAndPortReuseTheConnection)
{
    TestServer second;
    second.Start();
    second.AddContent("/setup.bin", "second");
    const std::string url = Expand("http://{host}/setup.bin");

    for (int i = 0; i < 3; ++i) {
        std::ostringstream out;
        Fetch(url, out);
        EXPECT_TRUE(SameBytes(body, out.str()));
    }
    auto requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(requests[0].connectionId, requests[2].connectionId);
    EXPECT_EQ(3u, requests[2].requestOnConnection);
    EXPECT_EQ(1u, server.ConnectionCount());

    // Another port: the session is re-targeted, then comes back on a new connection.
    std::ostringstream out;
    Fetch(second.Url("/setup.bin"), out);
    EXPECT_EQ("second", out.str());
    EXPECT_EQ(1u, second.ConnectionCount());
    std::ostringstream again;
    Fetch(url, again);
    EXPECT_TRUE(SameBytes(body, again.str()));
    EXPECT_EQ(2u, server.ConnectionCount());
}

// Whatever the last answer left on the connection never reaches the next one.
TEST_F(HttpRequestTest, LeftoversOfAnAnswerNeverReachTheNext)
{
    Fault keepAliveThenClose;
    keepAliveThenClose.closeAfterResponse = true;
    keepAliveThenClose.headers = {{"Connection", "keep-alive"}};
    // More bytes than announced on a connection kept open, sent in one piece
    // with the header: the surplus, an answer of its own, lies in the
    // session's buffer, not on the socket.
    Fault surplusKeptOpen = Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
    surplusKeptOpen.rawKeepsConnection = true;
    struct Case {
        const char* name;
        const char* path;
        Fault fault;
        int chunksRead; // -1: read to the end
    } cases[] = {
        {"body not read", "/setup.bin", Fault{}, 0},
        {"body read in part", "/setup.bin", Fault{}, 1},
        {"answer not accepted", "/setup.bin", Fault::Status(404, std::string(5000, 'x')), 0},
        {"fewer bytes announced than sent", "/setup.bin", Fault::WrongLength(10000), -1},
        {"closed after a keep-alive answer", "/setup.bin", keepAliveThenClose, -1},
        {"surplus in the session's buffer", "/setup.bin", surplusKeptOpen, -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        server.SetFault(c.path, c.fault, 1);
        request.Open(Expand("http://{host}") + c.path);
        std::ostringstream first;
        if (c.chunksRead < 0) {
            ReadBody(request, first);
        } else {
            for (int i = 0; i < c.chunksRead && request.HasMoreData(); ++i)
                request.ReadChunk(first);
        }
        std::ostringstream out;
        Fetch(Expand("http://{host}/other"), out);
        EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        EXPECT_EQ(other, out.str());
        const auto requests = server.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_NE(requests[0].connectionId, requests[1].connectionId);
    }
}

// --- Range and resume ----------------------------------------------------------

TEST_F(HttpRequestTest, RangeIsSentForAPositiveResumeOffset)
{
    struct Case {
        int64_t offset;
        const char* range; // nullptr: no Range header
    } cases[] = {{0, nullptr}, {-5, nullptr}, {1000, "bytes=1000-"}, {19999, "bytes=19999-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        server.ClearRequests();
        const int64_t held = c.offset > 0 ? c.offset : 0;
        // The caller's output already holds the part it resumes.
        std::ostringstream out(body.substr(0, held), std::ios::ate);
        request.SetResumeOffset(c.offset);
        request.Open(Expand("http://{host}/setup.bin"));
        ASSERT_TRUE(request.IsAccepted());
        EXPECT_FALSE(request.IsRangeIgnored());
        EXPECT_EQ(held, request.GetDownloadedSize());
        EXPECT_EQ(20000, request.GetTotalSize());
        EXPECT_DOUBLE_EQ(held / 20000.0, request.GetProgress());
        ReadBody(request, out);
        EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        EXPECT_TRUE(SameBytes(body, out.str()));
        EXPECT_EQ(20000, request.GetDownloadedSize());
        EXPECT_DOUBLE_EQ(1.0, request.GetProgress());
        const auto requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.range != nullptr, requests[0].hasRange);
        if (c.range) {
            EXPECT_EQ(c.range, requests[0].range);
        }
    }
}

TEST_F(HttpRequestTest, ResumedProgressCountsTheHeldPart)
{
    server.AddContent("/ten", PatternBody(10000));
    std::ostringstream out(PatternBody(4000), std::ios::ate);
    request.SetResumeOffset(4000);
    request.Open(Expand("http://{host}/ten"));
    ASSERT_TRUE(request.IsAccepted());
    EXPECT_DOUBLE_EQ(0.4, request.GetProgress());
    EXPECT_EQ(10000, request.GetTotalSize());
    const BodyRead read = ReadBody(request, out);
    EXPECT_EQ(std::vector<int64_t>({6000}), read.chunks);
    EXPECT_TRUE(SameBytes(PatternBody(10000), out.str()));
}

TEST_F(HttpRequestTest, DownloadedSizeStartsEachOpenAtTheResumeOffset)
{
    std::ostringstream out;
    Fetch(Expand("http://{host}/setup.bin"), out);
    ASSERT_EQ(20000, request.GetDownloadedSize());
    request.SetResumeOffset(0);
    request.Open(Expand("http://{host}/other"));
    EXPECT_EQ(0, request.GetDownloadedSize());
    EXPECT_DOUBLE_EQ(0.0, request.GetProgress());
    request.SetResumeOffset(500);
    request.Open(Expand("http://{host}/setup.bin"));
    EXPECT_EQ(500, request.GetDownloadedSize());
}

TEST_F(HttpRequestTest, ChunksAreAtMost8192Bytes)
{
    std::ostringstream out;
    const BodyRead read = Fetch(Expand("http://{host}/setup.bin"), out);
    EXPECT_EQ(std::vector<int64_t>({8192, 8192, 3616}), read.chunks);
    EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
    ASSERT_EQ(3u, read.progress.size());
    EXPECT_DOUBLE_EQ(8192 / 20000.0, read.progress[0]);
    EXPECT_DOUBLE_EQ(1.0, read.progress[2]);
    EXPECT_FALSE(request.HasMoreData());
}

TEST_F(HttpRequestTest, ServerThatIgnoresTheRangeSendsTheWholeResource)
{
    server.SetFault("/setup.bin", Fault::IgnoreRange(), 1);
    request.SetResumeOffset(1000);
    request.Open(Expand("http://{host}/setup.bin"));
    ASSERT_TRUE(request.IsAccepted());
    EXPECT_TRUE(request.IsRangeIgnored());
    EXPECT_EQ(0, request.GetDownloadedSize());
    EXPECT_DOUBLE_EQ(0.0, request.GetProgress());
    EXPECT_EQ(20000, request.GetTotalSize());
    std::ostringstream out; // started again
    ReadBody(request, out);
    EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
    EXPECT_TRUE(SameBytes(body, out.str()));
    EXPECT_EQ(20000, request.GetDownloadedSize());
    EXPECT_EQ("bytes=1000-", server.Requests().at(0).range);

    // The next answer honours the range again.
    std::ostringstream rest(body.substr(0, 1000), std::ios::ate);
    request.Open(Expand("http://{host}/setup.bin"));
    EXPECT_FALSE(request.IsRangeIgnored());
    ReadBody(request, rest);
    EXPECT_TRUE(SameBytes(body, rest.str()));
}

TEST_F(HttpRequestTest, PartialAnswersMustMatchTheAskedRange)
{
    struct Case {
        const char* contentRange; // nullptr: none sent
        bool accepted;
    } cases[] = {
        {"bytes 1000-19999/20000", true},  {"bytes 1000-19999/*", true},
        {"bytes 999-19999/20000", false},                                    // not where the held part ends
        {"bytes 0-18999/20000", false},    {"bytes 1000-9999/20000", false}, // stops before the end
        {"bytes 1000-19999/30000", false}, {"items 1000-19999/20000", false},
        {"bytes 1000-/20000", false},      {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentRange ? c.contentRange : "(none)");
        log.Clear();
        Fault fault;
        if (c.contentRange)
            fault.contentRange = c.contentRange;
        else
            fault.omitContentRange = true;
        server.SetFault("/setup.bin", fault, 1);
        std::ostringstream out(body.substr(0, 1000), std::ios::ate);
        request.SetResumeOffset(1000);
        request.Open(Expand("http://{host}/setup.bin"));
        EXPECT_EQ(c.accepted, request.IsAccepted());
        if (c.accepted) {
            EXPECT_EQ(20000, request.GetTotalSize());
            ReadBody(request, out);
            EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
            EXPECT_TRUE(SameBytes(body, out.str()));
        } else {
            EXPECT_EQ(TransferStatus::Error, request.GetStatus());
            EXPECT_FALSE(request.HasMoreData());
            EXPECT_EQ(1, log.Count("error", std::string("Bad response header: Content-Range: ") +
                                                (c.contentRange ? c.contentRange : "")));
        }
    }
}

TEST_F(HttpRequestTest, UnsatisfiableRangeAnswers)
{
    server.AddContent("/five", PatternBody(5000));
    struct Case {
        const char* name;
        int64_t offset;
        const char* contentRange; // nullptr: the server's own ("bytes */5000"); "": none
        bool accepted;
        TransferStatus status; // after Open
        const char* errorLine; // nullptr: no error line
    } cases[] = {
        {"whole file held", 5000, nullptr, true, TransferStatus::None, nullptr},
        {"more than the file held", 6000, nullptr, false, TransferStatus::None, nullptr},
        {"letters after the slash", 5000, "bytes */abc", false, TransferStatus::Error,
         "Bad response header: Content-Range: bytes */abc"},
        {"negative total", 5000, "bytes */-1", false, TransferStatus::Error,
         "Bad response header: Content-Range: bytes */-1"},
        {"total out of range", 5000, "bytes */99999999999999999999", false, TransferStatus::Error,
         "Bad response header: Content-Range: bytes */99999999999999999999"},
        {"no slash", 5000, "bytes 5000", false, TransferStatus::None, nullptr},
        {"no Content-Range", 5000, "", false, TransferStatus::Error, "Bad response header: Content-Range: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        Fault fault;
        if (c.contentRange && *c.contentRange)
            fault.contentRange = c.contentRange;
        if (c.contentRange && !*c.contentRange)
            fault.omitContentRange = true;
        server.SetFault("/five", fault, 1);
        request.SetResumeOffset(c.offset);
        request.Open(Expand("http://{host}/five"));
        EXPECT_EQ(c.accepted, request.IsAccepted());
        EXPECT_EQ(c.status, request.GetStatus());
        EXPECT_EQ(c.errorLine ? 1 : 0, log.Count("error", c.errorLine ? c.errorLine : ""));
        ExpectSaneProgress(request);
        if (c.accepted) {
            EXPECT_EQ(5000, request.GetTotalSize());
            EXPECT_DOUBLE_EQ(1.0, request.GetProgress());
            EXPECT_FALSE(request.HasMoreData());
            EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        } else {
            EXPECT_FALSE(request.HasMoreData());
            EXPECT_EQ(c.status, request.GetStatus());
        }
    }
    // The request after a 416 still gets a clean answer.
    request.SetResumeOffset(0);
    std::ostringstream out;
    Fetch(Expand("http://{host}/other"), out);
    EXPECT_EQ(other, out.str());
}

// --- Answers -----------------------------------------------------------------------

TEST_F(HttpRequestTest, StatusCodesThatAreNotAccepted)
{
    for (int code : {404, 500, 401, 204, 304, 400}) {
        SCOPED_TRACE(code);
        log.Clear();
        server.SetFault("/setup.bin", Fault::Status(code, "status body"), 2);
        request.Open(Expand("http://{host}/setup.bin"));
        EXPECT_FALSE(request.IsAccepted());
        EXPECT_EQ(TransferStatus::None, request.GetStatus());
        EXPECT_FALSE(request.HasMoreData());
        EXPECT_EQ(TransferStatus::None, request.GetStatus());

        boost::property_tree::ptree tree;
        EXPECT_FALSE(request.GetJson(Expand("http://{host}/setup.bin"), tree, {}));
        EXPECT_EQ(0, log.Count("error", ""));
    }
}

TEST_F(HttpRequestTest, StatusCodesThatAreAccepted)
{
    for (int code : {201, 202}) {
        SCOPED_TRACE(code);
        server.SetFault("/setup.bin", Fault::Status(code, "created"), 1);
        std::ostringstream out;
        Fetch(Expand("http://{host}/setup.bin"), out);
        EXPECT_TRUE(request.IsAccepted());
        EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        EXPECT_EQ("created", out.str());
    }
}

struct BodyEndCase {
    const char* name;
    Fault fault;
    TransferStatus status;
    int64_t minBytes; // bytes the output holds at least / at most
    int64_t maxBytes;
    bool lengthKnown;
};

Fault Combine(Fault base, const Fault& cut)
{
    base.cut = cut.cut;
    base.cutAfterBytes = cut.cutAfterBytes;
    return base;
}

TEST_F(HttpRequestTest, HowTheBodyEnds)
{
    const BodyEndCase cases[] = {
        {"complete", Fault{}, TransferStatus::Complete, 20000, 20000, true},
        {"clean close before the announced length", Fault::CloseAfter(12000), TransferStatus::Interrupted, 12000, 12000,
         true},
        {"connection reset", Fault::ResetAfter(12000), TransferStatus::Interrupted, 0, 12000, true},
        {"more announced than sent", Fault::WrongLength(30000), TransferStatus::Interrupted, 20000, 20000, true},
        {"fewer announced than sent", Fault::WrongLength(10000), TransferStatus::Complete, 10000, 10000, true},
        {"chunked", Fault::Chunked(1000), TransferStatus::Complete, 20000, 20000, false},
        {"chunked, clean close", Combine(Fault::Chunked(1000), Fault::CloseAfter(12000)), TransferStatus::Interrupted,
         12000, 12000, false},
        {"chunked, close inside a chunk", Combine(Fault::Chunked(5000), Fault::CloseAfter(12000)),
         TransferStatus::Interrupted, 12000, 12000, false},
        {"chunked, reset", Combine(Fault::Chunked(1000), Fault::ResetAfter(12000)), TransferStatus::Interrupted, 0,
         12000, false},
        {"no length, ended by close", Fault::NoContentLength(), TransferStatus::Complete, 20000, 20000, false},
        {"no length, reset", Combine(Fault::NoContentLength(), Fault::ResetAfter(12000)), TransferStatus::Interrupted,
         0, 12000, false},
        {"trickled", Fault::Trickle(2500, std::chrono::milliseconds(5)), TransferStatus::Complete, 20000, 20000, true},
    };
    for (const BodyEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetFault("/setup.bin", c.fault, 1);
        request.SetResumeOffset(0);
        std::ostringstream out;
        request.Open(Expand("http://{host}/setup.bin"));
        ASSERT_TRUE(request.IsAccepted());
        EXPECT_EQ(c.lengthKnown ? (c.fault.announcedLength >= 0 ? c.fault.announcedLength : 20000) : 0,
                  request.GetTotalSize());
        const BodyRead read = ReadBody(request, out);
        EXPECT_EQ(c.status, request.GetStatus());
        const int64_t got = static_cast<int64_t>(out.str().size());
        EXPECT_GE(got, c.minBytes);
        EXPECT_LE(got, c.maxBytes);
        EXPECT_TRUE(SameBytes(body.substr(0, got), out.str()));
        for (double p : read.progress) {
            EXPECT_TRUE(std::isfinite(p));
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 1.0);
        }
        ExpectSaneProgress(request);
        if (c.status == TransferStatus::Complete) {
            EXPECT_DOUBLE_EQ(1.0, request.GetProgress());
        }
        EXPECT_FALSE(request.HasMoreData());

        if (c.status == TransferStatus::Interrupted) {
            // Resuming on the same object completes the body.
            request.SetResumeOffset(got);
            request.Open(Expand("http://{host}/setup.bin"));
            ASSERT_TRUE(request.IsAccepted());
            EXPECT_EQ(got, request.GetDownloadedSize());
            ReadBody(request, out);
            EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
            EXPECT_TRUE(SameBytes(body, out.str()));
            if (got > 0) {
                EXPECT_EQ("bytes=" + std::to_string(got) + "-", server.Requests().back().range);
            }
        }
    }
}

// A download stops at the first empty read and asks HasMoreData once more
// for the outcome: a whole body, whatever its framing, must be seen ending by
// HasMoreData, never by a read that returns 0 (a body of unknown length that
// ends at a chunk boundary included).
TEST_F(HttpRequestTest, TheEndIsSeenBeforeAnEmptyRead)
{
    server.AddContent("/even", PatternBody(16384));
    struct Case {
        const char* name;
        Fault fault;
        TransferStatus status;
        bool emptyReadAllowed;
    } cases[] = {
        {"length known", Fault{}, TransferStatus::Complete, false},
        {"chunked", Fault::Chunked(4096), TransferStatus::Complete, false},
        {"no length", Fault::NoContentLength(), TransferStatus::Complete, false},
        {"closed at a chunk boundary", Fault::CloseAfter(8192), TransferStatus::Interrupted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetFault("/even", c.fault, 1);
        request.Open(Expand("http://{host}/even"));
        ASSERT_TRUE(request.IsAccepted());
        std::ostringstream out;
        bool emptyRead = false;
        while (request.HasMoreData()) {
            if (request.ReadChunk(out) == 0) {
                emptyRead = true;
                EXPECT_FALSE(request.HasMoreData());
                break;
            }
        }
        if (!c.emptyReadAllowed) {
            EXPECT_FALSE(emptyRead);
        }
        EXPECT_EQ(c.status, request.GetStatus());
        EXPECT_TRUE(SameBytes(PatternBody(16384).substr(0, out.str().size()), out.str()));
    }
}

// A read that fails when the output already holds the whole total cannot be
// mended by resuming.
TEST_F(HttpRequestTest, FailureOnAFullOutputIsError)
{
    server.SetFault("/setup.bin", Fault::ResetAfter(5000), 1);
    std::ostringstream out(body, std::ios::ate); // holds more than the 1000 bytes resumed
    request.SetResumeOffset(1000);
    request.Open(Expand("http://{host}/setup.bin"));
    ASSERT_TRUE(request.IsAccepted());
    ReadBody(request, out);
    ASSERT_LT(static_cast<int64_t>(out.str().size()), 20000 + 19000);
    EXPECT_GE(request.GetDownloadedSize(), 20000);
    EXPECT_EQ(TransferStatus::Error, request.GetStatus());
    ExpectSaneProgress(request);
}

TEST_F(HttpRequestTest, MalformedAnswers)
{
    Fault resetBeforeHeaders = Fault::ResetAfter(0);
    resetBeforeHeaders.cutBeforeHeaders = true;
    Fault closeBeforeHeaders = Fault::CloseAfter(0);
    closeBeforeHeaders.cutBeforeHeaders = true;
    struct Case {
        const char* name;
        Fault fault;
        bool accepted;
        TransferStatus status; // after reading
    } cases[] = {
        {"not HTTP", Fault::Raw("garbage\r\n\r\n"), false, TransferStatus::ConnectionFailed},
        {"reset before the header", resetBeforeHeaders, false, TransferStatus::ConnectionFailed},
        {"closed before the header", closeBeforeHeaders, false, TransferStatus::ConnectionFailed},
        {"header cut short", Fault::Raw("HTTP/1.1 200 OK\r\nContent-Len"), false, TransferStatus::ConnectionFailed},
        {"body cut short", Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), true,
         TransferStatus::Interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        server.SetFault("/setup.bin", c.fault, 1);
        std::ostringstream out;
        Fetch(Expand("http://{host}/setup.bin"), out);
        EXPECT_EQ(c.accepted, request.IsAccepted());
        EXPECT_EQ(c.status, request.GetStatus());
        EXPECT_EQ(c.accepted ? 0 : 1, log.Count("error", "Error connecting to http://" + host + "/setup.bin: "));
    }
}

// --- Redirects -------------------------------------------------------------------------

TEST_F(HttpRequestTest, RedirectsAreFollowedKeepingTheRange)
{
    for (int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(code);
        server.ClearRequests();
        server.SetFault("/old", Fault::Redirect(code, "/setup.bin"), 1);
        std::ostringstream out(body.substr(0, 1000), std::ios::ate);
        request.SetResumeOffset(1000);
        request.Open(Expand("http://{host}/old"));
        ASSERT_TRUE(request.IsAccepted());
        ReadBody(request, out);
        EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        EXPECT_TRUE(SameBytes(body, out.str())); // the 3xx body ("moved") is not content
        const auto requests = server.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("/old", requests[0].uri);
        EXPECT_EQ("/setup.bin", requests[1].uri);
        EXPECT_EQ("bytes=1000-", requests[0].range);
        EXPECT_EQ("bytes=1000-", requests[1].range);
        EXPECT_EQ(requests[0].connectionId, requests[1].connectionId);
    }
}

TEST_F(HttpRequestTest, RedirectChainsUpToFiveHops)
{
    for (int i = 1; i <= 5; ++i)
        server.SetFault("/r" + std::to_string(i),
                        Fault::Redirect(302, i == 5 ? "/setup.bin" : "r" + std::to_string(i + 1)));
    std::ostringstream out;
    Fetch(Expand("http://{host}/r1"), out);
    EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
    EXPECT_TRUE(SameBytes(body, out.str()));
    EXPECT_EQ(6u, server.RequestCount());

    log.Clear();
    server.ClearRequests();
    server.SetFault("/loop", Fault::Redirect(307, "/loop"));
    request.Open(Expand("http://{host}/loop"));
    EXPECT_FALSE(request.IsAccepted());
    EXPECT_EQ(TransferStatus::Error, request.GetStatus());
    EXPECT_EQ(6u, server.RequestCount());
    EXPECT_EQ(1, log.Count("error", "Too many redirects for http://" + host + "/loop"));
}

TEST_F(HttpRequestTest, BadRedirectTargetsAreRefused)
{
    for (const std::string& location :
         {Expand("https://{host}/setup.bin"), std::string("ftp://127.0.0.1/setup.bin"), std::string(""),
          std::string("http:///setup.bin"), Expand("http://{host}:99999/setup.bin"), std::string("/bad%zz")}) {
        SCOPED_TRACE(location);
        log.Clear();
        server.ClearRequests();
        server.SetFault("/old", Fault::Redirect(301, location), 1);
        request.Open(Expand("http://{host}/old"));
        EXPECT_FALSE(request.IsAccepted());
        EXPECT_EQ(TransferStatus::Error, request.GetStatus());
        EXPECT_FALSE(request.HasMoreData());
        EXPECT_EQ(1, log.Count("error", "Bad response header: Location: " + location));
        EXPECT_EQ(1u, server.RequestCount());
    }
}

TEST_F(HttpRequestTest, CredentialsFollowRedirectsOnlyToTheSameHostAndPort)
{
    TestServer second;
    second.Start();
    second.AddContent("/setup.bin", "second");
    const std::string authorization = BasicAuthorization("user", "pw");
    struct Case {
        const char* name;
        std::string location;
        TestServer* target;
        bool keepsCredentials;
    } cases[] = {
        {"same host", "/setup.bin", &server, true},
        {"same host, absolute", Expand("http://{host}/setup.bin"), &server, true},
        {"other host name", "http://localhost:" + std::to_string(server.Port()) + "/setup.bin", &server, false},
        {"other port", second.Url("/setup.bin"), &second, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        second.ClearRequests();
        server.SetFault("/old", Fault::Redirect(302, c.location), 1);
        std::ostringstream out;
        Fetch(Expand("http://user:pw@{host}/old"), out);
        EXPECT_EQ(TransferStatus::Complete, request.GetStatus());
        EXPECT_TRUE(SameBytes(c.target == &server ? body : std::string("second"), out.str()));
        EXPECT_EQ(authorization, server.Requests().at(0).authorization);
        const auto followed = c.target->Requests();
        ASSERT_EQ(c.target == &server ? 2u : 1u, followed.size());
        EXPECT_EQ(c.keepsCredentials, followed.back().hasAuthorization);
        if (c.keepsCredentials) {
            EXPECT_EQ(authorization, followed.back().authorization);
        }
    }
}

// --- Credentials ---------------------------------------------------------------------------

TEST_F(HttpRequestTest, CredentialsFromTheUserInfo)
{
    struct Case {
        const char* userInfo;
        const char* user;
        const char* password;
        const char* expectedUser; // as the server is told to require
        const char* expectedPassword;
        bool accepted;
    } cases[] = {
        {"user:pw", "user", "pw", "user", "pw", true},
        {"user:pa:ss", "user", "pa:ss", "user", "pa:ss", true}, // split at the first colon
        {"user", "user", "", "user", "", true},                 // no colon: empty password
        {"us%40er:p%3A%25w", "us@er", "p:%w", "us@er", "p:%w", true},
        {"user:wrong", "user", "wrong", "user", "right", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userInfo);
        log.Clear();
        server.ClearRequests();
        server.SetFault("/setup.bin", Fault::RequireBasic(c.expectedUser, c.expectedPassword), 1);
        std::ostringstream out;
        Fetch(Expand(std::string("http://") + c.userInfo + "@{host}/setup.bin"), out);
        EXPECT_EQ(c.accepted, request.IsAccepted());
        EXPECT_EQ(c.accepted ? TransferStatus::Complete : TransferStatus::None, request.GetStatus());
        const auto requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(BasicAuthorization(c.user, c.password), requests[0].authorization);
        EXPECT_EQ(1, log.Count("debug", std::string("Authenticate with ") + c.user + ":***"));
        if (*c.password) {
            for (const std::string& line : log.RawLines()) {
                EXPECT_EQ(std::string::npos, line.find(c.password)) << line;
                EXPECT_EQ(std::string::npos,
                          line.find(std::string(c.userInfo).substr(std::string(c.userInfo).find(':'))))
                    << line;
            }
        }
    }
}

TEST_F(HttpRequestTest, NoCredentialsNoAuthorization)
{
    std::ostringstream out;
    Fetch(Expand("http://{host}/setup.bin"), out);
    EXPECT_FALSE(server.Requests().at(0).hasAuthorization);
    EXPECT_FALSE(log.Contains("Authenticate with"));
}

// --- JSON ------------------------------------------------------------------------------------

TEST_F(HttpRequestTest, GetJsonAnswers)
{
    const std::string json = R"({"total": 1, "resources": [{"name": "Product"}]})";
    const std::string big =
        std::string(R"({"pad": ")") + std::string(HttpDownloadRequest::MaxJsonSize - 11, 'x') + "\"}";
    // An answer whose arrays nest `depth` levels in all.
    const auto nested = [](int depth) {
        return R"({"total":1,"resources":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    ASSERT_EQ(static_cast<std::size_t>(HttpDownloadRequest::MaxJsonSize), big.size());
    struct Case {
        const char* name;
        std::string text;
        Fault fault;
        bool ok;
        TransferStatus status;
        const char* errorLine; // nullptr: no error line
    } cases[] = {
        {"object", json, Fault{}, true, TransferStatus::Complete, nullptr},
        {"chunked", json, Fault::Chunked(7), true, TransferStatus::Complete, nullptr},
        {"no length", json, Fault::NoContentLength(), true, TransferStatus::Complete, nullptr},
        {"truncated", R"({"total": 1, )", Fault{}, false, TransferStatus::Complete, "Invalid json format Response: "},
        {"cut by the server", json, Fault::CloseAfter(10), false, TransferStatus::Interrupted, nullptr},
        {"exactly the limit", big, Fault{}, true, TransferStatus::Complete, nullptr},
        {"over the limit", big + " ", Fault{}, false, TransferStatus::Error, "Response too large"},
        {"over the limit, chunked", big + " ", Fault::Chunked(65536), false, TransferStatus::Error,
         "Response too large"},
        {"nested as deep as allowed", nested(MaxJsonNesting), Fault{}, true, TransferStatus::Complete, nullptr},
        {"nested one level deeper", nested(MaxJsonNesting + 1), Fault{}, false, TransferStatus::Complete,
         "Response nested too deeply (more than 64 levels): http://"},
        // About 200 KB; parsed, it would overflow the stack.
        {"nested 100,000 deep", nested(100000), Fault{}, false, TransferStatus::Complete,
         "Response nested too deeply (more than 64 levels): http://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        server.SetJsonAnswer("/api", 200, c.text);
        server.SetFault("/api", c.fault, 1);
        boost::property_tree::ptree tree;
        EXPECT_EQ(c.ok, request.GetJson(Expand("http://{host}/api"), tree, {}));
        EXPECT_EQ(c.status, request.GetStatus());
        EXPECT_EQ(c.errorLine ? 1 : 0, log.Count("error", c.errorLine ? c.errorLine : ""));
        if (c.ok && c.text == json) {
            EXPECT_EQ(1, tree.get<int>("total"));
            EXPECT_EQ("Product", tree.get_child("resources").front().second.get<std::string>("name"));
        }
    }
    // After a refused large body the connection carries a clean answer.
    std::ostringstream out;
    Fetch(Expand("http://{host}/other"), out);
    EXPECT_EQ(other, out.str());
}

TEST_F(HttpRequestTest, GetJsonFromAnUnreachableServer)
{
    boost::property_tree::ptree tree;
    EXPECT_FALSE(request.GetJson("127.0.0.1:" + std::to_string(ClosedPort()) + "/api", tree, {}));
    EXPECT_EQ(TransferStatus::ConnectionFailed, request.GetStatus());
    EXPECT_EQ(1, log.Count("error", "Error connecting to "));
}

} // namespace
