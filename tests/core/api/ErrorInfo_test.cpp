/*
 * Checks how an error record is filled in and how the newest record is picked from a list of
 * pointers. The filling tests start from a record whose bytes are all 'Z', call the setter through
 * its variadic form or through a va_list wrapper, then read the fields back. That fill holds no
 * zero bytes, so a terminator found in a text field must have been written by the call. The
 * picking tests set only time stamps and compare addresses, so they show which record was chosen,
 * not just an equal one.
 */
#include "core/api/ErrorInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zovizid::ErrorRecord;

// Records start filled with a marker so that untouched bytes show.
ErrorRecord markedRecord() {
    ErrorRecord record;
    std::memset(&record, 'Z', sizeof(record));
    return record;
}

TEST(SetErrorInfo, StoresEveryField) {
    ErrorRecord record = markedRecord();
    zovizid::setErrorInfoF(&record, 123456789, "src/service/ServiceCore", "openDriver", 318,
                           "device %d: %s", 7, "gone");
    EXPECT_EQ(123456789u, record.timeStamp);
    EXPECT_STREQ("src/service/ServiceCore", record.info.file);
    EXPECT_STREQ("openDriver", record.info.function);
    EXPECT_EQ(318, record.info.line);
    EXPECT_STREQ("device 7: gone", record.info.message);
}

TEST(SetErrorInfo, LongMessageIsCutAt1022Characters) {
    ErrorRecord record = markedRecord();
    std::string text(2000, 'a');
    for (size_t i = 0; i < text.size(); ++i) {
        // The repeating alphabet makes a shifted or misplaced cut visible: the last character
        // kept, index 1021, is 'h' because 1021 % 26 is 7.
        text[i] = static_cast<char>('a' + i % 26);
    }
    zovizid::setErrorInfoF(&record, 1, "f", "g", 1, "%s", text.c_str());
    EXPECT_EQ(text.substr(0, 1022), std::string(record.info.message));
    EXPECT_EQ('\0', record.info.message[1022]);
    // The field's last byte is never written.
    EXPECT_EQ('Z', record.info.message[1023]);
}

TEST(SetErrorInfo, LongFileAndFunctionStayTerminated) {
    ErrorRecord record = markedRecord();
    std::string path(300, 'p');
    zovizid::setErrorInfoF(&record, 1, path.c_str(), path.c_str(), 1, "x");
    // Of the 300 characters 255 remain. Building the string reads up to the first zero byte, so a
    // lost terminator would run on into the bytes after the field and fail the comparison.
    EXPECT_EQ(std::string(255, 'p'), std::string(record.info.file));
    EXPECT_EQ(std::string(255, 'p'), std::string(record.info.function));
}

void setWithoutFormat(ErrorRecord* record, const char* file, const char* function) {
    // A null format is legal; reach it through the va_list form so the
    // printf checker does not object to the literal null.
    auto call = [](ErrorRecord* r, const char* f, const char* fn, ...) {
        va_list args;
        // No arguments follow fn, so the list is empty and a null format must not lead to any read
        // from it.
        va_start(args, fn);
        zovizid::setErrorInfo(r, 5, f, fn, 9, nullptr, args);
        va_end(args);
    };
    call(record, file, function);
}

TEST(SetErrorInfo, NullFieldsBecomeEmpty) {
    ErrorRecord record = markedRecord();
    setWithoutFormat(&record, nullptr, nullptr);
    EXPECT_EQ(5u, record.timeStamp);
    EXPECT_STREQ("", record.info.file);
    EXPECT_STREQ("", record.info.function);
    EXPECT_EQ(9, record.info.line);
    EXPECT_STREQ("", record.info.message);
}

// There is nothing to assert here: the test passes if both calls return without touching the null
// pointer.
TEST(SetErrorInfo, NullRecordIsIgnored) {
    zovizid::setErrorInfoF(nullptr, 1, "f", "g", 1, "%d", 3);
    setWithoutFormat(nullptr, "f", "g");
}

// Writing a shorter message over a longer one leaves no trace of the old.
TEST(SetErrorInfo, RewriteReplacesOldMessage) {
    ErrorRecord record = markedRecord();
    zovizid::setErrorInfoF(&record, 1, "f", "g", 1, "%s", "a long first message");
    zovizid::setErrorInfoF(&record, 2, "f", "g", 2, "%s", "short");
    EXPECT_STREQ("short", record.info.message);
}

struct PickCase {
    const char* what;
    std::vector<int> stamps;  // -1 stands for a null entry
    int expected;             // index of the expected record, -1 for null
};

TEST(PickNewestError, ChoosesLargestStamp) {
    // A zero stamp counts as no error, so {0, 0} gives null just as a list of nulls does.
    const PickCase cases[] = {
        {"equal stamps keep the first", {5, -1, 0, 5}, 0},
        {"only zero stamps", {0, 0}, -1},
        {"only nulls", {-1, -1}, -1},
        {"largest in the middle", {3, 9, 4}, 1},
        {"largest last", {1, 2, 3}, 2},
        {"empty list", {}, -1},
    };
    for (const PickCase& c : cases) {
        // Sized before any address is taken, since growing the vector later would leave the stored
        // pointers dangling.
        std::vector<ErrorRecord> records(c.stamps.size());
        std::vector<ErrorRecord*> pointers;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            std::memset(&records[i], 0, sizeof(ErrorRecord));
            if (c.stamps[i] < 0) {
                pointers.push_back(nullptr);
            } else {
                records[i].timeStamp = static_cast<uint64_t>(c.stamps[i]);
                pointers.push_back(&records[i]);
            }
        }
        ErrorRecord* got = zovizid::pickNewestError(pointers.data(), static_cast<int>(pointers.size()));
        ErrorRecord* want = c.expected < 0 ? nullptr : &records[static_cast<size_t>(c.expected)];
        EXPECT_EQ(want, got) << c.what;
    }
}

TEST(PickNewestError, CountBelowOneGivesNull) {
    ErrorRecord record{};
    // The non-zero stamp makes the record eligible, so a null result can come only from the count.
    record.timeStamp = 7;
    ErrorRecord* list[] = {&record};
    EXPECT_EQ(nullptr, zovizid::pickNewestError(list, 0));
    EXPECT_EQ(nullptr, zovizid::pickNewestError(list, -3));
    EXPECT_EQ(&record, zovizid::pickNewestError(list, 1));
}

}  // namespace
