#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "KestrovaCore/Safety/Redactor.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

struct RedactCase {
    QString input;
    QStringList secrets;
    QString expected;
};

} // namespace

TEST(Redactor, MasksRegisteredSecretsEverywhereTheyOccur)
{
    const RedactCase cases[] = {
        {"token hunter2 and hunter2", {"hunter2"}, "token " + bullets + " and " + bullets},
        {"HUNTER2 stays", {"hunter2"}, "HUNTER2 stays"},               // case-sensitive
        {"nothing here", {""}, "nothing here"},                        // empty secret skipped
        {"aaaa", {"aa"}, bullets + bullets},                           // non-overlapping, from the start
        {"key s3cr and pw p4ss", {"s3cr", "p4ss"}, "key " + bullets + " and pw " + bullets},
    };
    for (const auto& [input, secrets, expected] : cases)
        EXPECT_EQ(Redactor::redact(input, secrets), expected) << input.toStdString();
}

TEST(Redactor, PassAndAcctArgumentsNeverSurvive)
{
    const RedactCase cases[] = {
        {"PASS hunter2", {}, "PASS " + bullets},
        {"pass hunter2", {}, "pass " + bullets},
        {"ACCT billing", {}, "ACCT " + bullets},
        {"Pass ", {}, "Pass " + bullets},
        {"PASS  two blanks", {}, "PASS " + bullets},
        {"PASS \u0301combining", {}, "PASS " + bullets},              // no part of the argument kept
        {"pa\u00DF secret", {}, "pa\u00DF " + bullets},                // ß upper-cases to SS
        {"PASS", {}, "PASS"},                                         // no blank: not a command line
        {"PASSWORD x", {}, "PASSWORD x"},
        {"USER alice", {}, "USER alice"},
        // Step 3 does not run after step 2, and the URL rule cannot undo it.
        {"PASS ftp://u:p@h", {}, "PASS " + bullets},
        // A registered secret that breaks up the command word does not let the argument through.
        {"ACCT account-code", {"A"}, "ACCT " + bullets},
        {"PASS other", {"PASS"}, "PASS " + bullets},
        {"ACCT x", {"T x"}, "ACCT " + bullets},
    };
    for (const auto& [input, secrets, expected] : cases)
        EXPECT_EQ(Redactor::redact(input, secrets), expected) << input.toStdString();
}

TEST(Redactor, UrlPasswordsAreMaskedAndTheRestKept)
{
    const RedactCase cases[] = {
        {"Connected to sftp://alice:hunter2@example.com:22/home", {},
            "Connected to sftp://alice:" + bullets + "@example.com:22/home"},
        {"ftp://:pw@host", {}, "ftp://:" + bullets + "@host"},
        {"a ftp://u:one@h and ftps://v:two@k", {}, "a ftp://u:" + bullets + "@h and ftps://v:" + bullets + "@k"},
        {"ftp://example.com:21/pub", {}, "ftp://example.com:21/pub"},  // host and port only
        {"ftp://user@example.com/", {}, "ftp://user@example.com/"},    // no password
        {"mailto:someone@example.com", {}, "mailto:someone@example.com"},
    };
    for (const auto& [input, secrets, expected] : cases)
        EXPECT_EQ(Redactor::redact(input, secrets), expected) << input.toStdString();
}
