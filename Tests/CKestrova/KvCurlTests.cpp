#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "CKestrova/kv_curl.h"
#include "CKestrova/kv_init.h"

namespace {

// Must outlive the transfers, since libcurl holds only a pointer to it.
struct Recorder {
    std::string received;
    std::string toSend;
    size_t sendOffset = 0;
    int progressCalls = 0;
    int debugCalls = 0;
};

size_t writeInto(char* bytes, size_t size, size_t count, void* data)
{
    static_cast<Recorder*>(data)->received.append(bytes, size * count);
    // Any other number would make libcurl abort the transfer with a write error.
    return size * count;
}

size_t readFrom(char* buffer, size_t size, size_t count, void* data)
{
    auto* recorder = static_cast<Recorder*>(data);
    const size_t left = recorder->toSend.size() - recorder->sendOffset;
    // Takes what is left or what fits, whichever is less. With room for all 34 bytes the first
    // call copies them and moves sendOffset to 34; a further call would return 0, libcurl's sign
    // for the end of the data.
    const size_t n = std::min(left, size * count);
    std::copy_n(recorder->toSend.data() + recorder->sendOffset, n, buffer);
    recorder->sendOffset += n;
    return n;
}

int countProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    ++static_cast<Recorder*>(data)->progressCalls;
    // A nonzero result would abort the transfer.
    return 0;
}

int countDebug(CURL*, curl_infotype, char*, size_t, void* data)
{
    ++static_cast<Recorder*>(data)->debugCalls;
    return 0;
}

} // namespace

TEST(KvGlobalInit, StartsBothLibrariesOnceWhateverTheNumberOfCallers)
{
    std::vector<std::thread> threads;
    // Atomic because the threads may count failures at the same time; the total is checked after
    // all have joined.
    std::atomic<int> failures = 0;
    for (int index = 0; index < 8; ++index)
        threads.emplace_back([&] {
            if (kv_global_init() != 0)
                ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // A late call, after the start-up is done, must report success too.
    EXPECT_EQ(kv_global_init(), 0);
}

TEST(KvCurl, CallbackSettersAlsoSwitchOnWhatMakesLibcurlCallThem)
{
    ASSERT_EQ(kv_global_init(), 0);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("data.txt"));
    const std::string url = "file://" + path.toStdString();

    Recorder recorder;
    recorder.toSend = "uploaded through the read callback";
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(kv_curl_setopt_str(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_long(handle, CURLOPT_UPLOAD, 1), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_off(handle, CURLOPT_INFILESIZE_LARGE, static_cast<int64_t>(recorder.toSend.size())), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_read(handle, readFrom, &recorder), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_xferinfo(handle, countProgress, &recorder), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_debug(handle, countDebug, &recorder), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
    // By default libcurl reports neither progress nor debug output. The test sets no option for
    // them itself, so counts above zero show that the setters switched them on.
    EXPECT_GT(recorder.progressCalls, 0);
    EXPECT_GT(recorder.debugCalls, 0);

    // Drops the upload flag and all callbacks, so the same URL is now a download and each option
    // needed must be set again. Zeroing progressCalls makes the later check speak for this
    // transfer alone.
    curl_easy_reset(handle);
    recorder.progressCalls = 0;
    EXPECT_EQ(kv_curl_setopt_str(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_write(handle, writeInto, &recorder), CURLE_OK);
    EXPECT_EQ(kv_curl_setopt_xferinfo(handle, countProgress, &recorder), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
    EXPECT_EQ(recorder.received, recorder.toSend);
    EXPECT_GT(recorder.progressCalls, 0);

    const char* effective = nullptr;
    // The string belongs to the handle, so it is compared before the cleanup.
    EXPECT_EQ(kv_curl_getinfo_str(handle, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_STREQ(effective, url.c_str());
    // Starts at -1 so that the 0 expected below must have been written by the call; a file
    // transfer has no response code.
    long code = -1;
    EXPECT_EQ(kv_curl_getinfo_long(handle, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(code, 0);
    curl_easy_cleanup(handle);
}

TEST(KvCurl, PassesLibcurlsRefusalsOnUnchanged)
{
    ASSERT_EQ(kv_global_init(), 0);
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    // The wrapper must return libcurl's own error code here, not a general failure of its own.
    EXPECT_EQ(kv_curl_setopt_long(handle, 99999, 1), CURLE_UNKNOWN_OPTION);
    EXPECT_EQ(kv_curl_setopt_str(handle, CURLOPT_PROTOCOLS_STR, "no-such-protocol"), CURLE_UNSUPPORTED_PROTOCOL);
    long value = 0;
    EXPECT_EQ(kv_curl_getinfo_long(handle, 0x999999, &value), CURLE_UNKNOWN_OPTION);
    curl_easy_cleanup(handle);
}

TEST(KvCurl, ThisLibcurlIsTheOpenSSLBuild)
{
    ASSERT_EQ(kv_global_init(), 0);
    EXPECT_EQ(kv_curl_uses_openssl(), 1);
}
