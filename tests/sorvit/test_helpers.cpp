// The exception type, error text, file length, string width conversions and URL splitting.
#include <sorvit/exception.h>
#include <sorvit/helpers.h>

#include "Fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <string>

TEST(CEDMException, HoldsPositionAndMessage)
{
    CEDMException empty;
    EXPECT_STREQ("", empty.what());
    EXPECT_STREQ("", empty.file());
    EXPECT_EQ(0, empty.lineNumber());

    CEDMException e("token.cpp", 12345678901LL, "Broken");
    EXPECT_STREQ("Broken", e.what());
    EXPECT_STREQ("token.cpp", e.file());
    EXPECT_EQ(12345678901LL, e.lineNumber());

    CEDMException copy = e;
    EXPECT_STREQ("Broken", copy.what());

    CEDMException nulls(nullptr, 7, nullptr);
    EXPECT_STREQ("", nulls.what());
    EXPECT_STREQ("", nulls.file());
}

TEST(EDMAssert, ThrowsOnlyForNull)
{
    int x = 0;
    EXPECT_NO_THROW(EDMAssert("a.cpp", 1, &x));
    try {
        EDMAssert("alloc.cpp", 99, nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& e) { // caught as the standard base across the library boundary
        const CEDMException* edm = dynamic_cast<const CEDMException*>(&e);
        ASSERT_NE(nullptr, edm);
        EXPECT_STREQ("Ran out of memory.", e.what());
        EXPECT_STREQ("alloc.cpp", edm->file());
        EXPECT_EQ(99, edm->lineNumber());
    }
}

TEST(FormatError, NameAfterTheLastBackslash)
{
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"c:\\src\\token", "Error in file token, on line 42 :\nFailed"},
        {"\\token.cpp", "Error in file token.cpp, on line 42 :\nFailed"},
        {"/usr/src/token.cpp", "Error in file /usr/src/token.cpp, on line 42 :\nFailed"},
        {"token.cpp", "Error in file token.cpp, on line 42 :\nFailed"},
        {"dir\\", "Error in file , on line 42 :\nFailed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, FormatError(c.file, 42, "Failed")) << c.file;
    EXPECT_EQ("Error in file x, on line -3 :\n", FormatError("x", -3, ""));
}

TEST(GetFileLength, SizesAndRefusals)
{
    const std::string dir = fixture::ScratchDir("filelength");
    fixture::WriteBytes(dir + "/five", {1, 2, 3, 4, 5});
    fixture::WriteBytes(dir + "/empty", {});
    ASSERT_EQ(0, symlink((dir + "/five").c_str(), (dir + "/link").c_str()));
    EXPECT_EQ(5u, GetFileLength((dir + "/five").c_str()));
    EXPECT_EQ(5u, GetFileLength((dir + "/link").c_str())) << "links are followed";
    EXPECT_EQ(0u, GetFileLength((dir + "/empty").c_str()));
    EXPECT_EQ(0u, GetFileLength((dir + "/missing").c_str()));
    EXPECT_EQ(0u, GetFileLength(nullptr));

    // A sparse file just past 4 GiB: the 32-bit result cannot hold it, so it is
    // refused rather than reported as 1 byte.
    const std::string big = dir + "/big";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_NE(-1, fd);
    const bool sized = ftruncate(fd, 0x100000001LL) == 0;
    close(fd);
    if (!sized)
        GTEST_SKIP() << "the scratch file system cannot hold a sparse 4 GiB file";
    EXPECT_EQ(0u, GetFileLength(big.c_str()));
}

TEST(WCharToUTF8String, ConvertsUnderAUtf8Locale)
{
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    std::string out = "old";
    WCharToUTF8String(L"P\u00e4ss \u20ac", out);
    EXPECT_EQ("P\xc3\xa4ss \xe2\x82\xac", out);
    WCharToUTF8String(L"", out);
    EXPECT_EQ("", out);
    out = "kept";
    WCharToUTF8String(nullptr, out);
    EXPECT_EQ("kept", out);
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(WCharToUTF8String, FailedConversionLeavesTheStringAlone)
{
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C"));
    std::string out = "kept";
    WCharToUTF8String(L"ok \u20ac", out); // the C locale has no euro sign
    EXPECT_EQ("kept", out);
    WCharToUTF8String(L"plain", out);
    EXPECT_EQ("plain", out);
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StringWidth, ByteWiseRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::wstring wide = StringToWString(all);
    ASSERT_EQ(256u, wide.size());
    EXPECT_EQ(L'A', wide[0x41]);
    EXPECT_EQ(static_cast<wchar_t>(-1), wide[0xFF]) << "bytes widen as signed 8-bit values";
    EXPECT_EQ(static_cast<wchar_t>(-128), wide[0x80]);
    EXPECT_EQ(all, WStringToString(wide));
    EXPECT_EQ(std::string("\x34", 1), WStringToString(std::wstring(1, static_cast<wchar_t>(0x1234))));
    EXPECT_EQ("", WStringToString(L""));
}

TEST(ParseURL, Cases)
{
    struct Case {
        const char* url;
        const char* host;
        const char* path;
        int port;
    } cases[] = {
        {"https://ca.example.org:8443/a/b/", "ca.example.org", "/a/b", 8443},
        {"https://ca.example.org/", "ca.example.org", "(unset)", 80},
        {"http://ca.example.org/axis2/services/RequestService", "ca.example.org", "/axis2/services/RequestService", 80},
        {"ca.example.org:81", "(unset)", "(unset)", 80},
        {"https://user:secret@ca.example.org/x", "user", "/x", 0},
        {"https://user:8080x@h", "user", "(unset)", 8080},
        {"https://", "", "(unset)", 80},
        {"https://host:", "host", "(unset)", 0},
        {"", "(unset)", "(unset)", 80},
    };
    for (const auto& c : cases) {
        std::string host = "(unset)", path = "(unset)";
        int port = -1;
        EXPECT_TRUE(ParseURL(c.url, &host, &path, &port)) << c.url;
        EXPECT_EQ(c.host, host) << c.url;
        EXPECT_EQ(c.path, path) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
    }
}

TEST(ParseURL, OptionalOutputsAndNull)
{
    int port = 0;
    EXPECT_TRUE(ParseURL("https://h:99/p", nullptr, nullptr, &port));
    EXPECT_EQ(99, port);
    std::string host;
    EXPECT_TRUE(ParseURL("https://h:99/p", &host, nullptr, nullptr));
    EXPECT_EQ("h", host);
    port = 5;
    EXPECT_FALSE(ParseURL(nullptr, &host, nullptr, &port));
    EXPECT_EQ(5, port);
}
