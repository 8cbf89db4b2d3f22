/*
 * Checks that mailto_without_extra_fields keeps only the to, cc, bcc, subject and body fields of a
 * mailto URL, and that whatever it keeps stays spelled as it was written.
 */
#include "base/mailto.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(Mailto, KeepsOnlyTheFieldsThatAddressAndWriteAMessage) {
    struct Case {
        const char* url;
        const char* kept;
    };
    // %61ttach decodes to attach and is dropped, while %62ody decodes to body and stays in its
    // encoded form. When no field is left the question mark goes too, empty fields between
    // ampersands vanish, and a fragment is cut off.
    const Case cases[] = {
        {"mailto:support@example.test", "mailto:support@example.test"},
        {"mailto:a@example.test?subject=Hi&body=Text",
         "mailto:a@example.test?subject=Hi&body=Text"},
        {"mailto:a@example.test?attach=/home/u/.ssh/id_rsa&subject=Hi",
         "mailto:a@example.test?subject=Hi"},
        {"mailto:a@example.test?subject=Hi&attach=%2Fetc%2Fpasswd&Attachment=x",
         "mailto:a@example.test?subject=Hi"},
        // Names as a mail program reads them: any case, percent-encoded.
        {"mailto:?TO=a@example.test&Cc=b@example.test&BCC=c@example.test&%61ttach=x&%62ody=y",
         "mailto:?TO=a@example.test&Cc=b@example.test&BCC=c@example.test&%62ody=y"},
        {"mailto:a@example.test?attach=x", "mailto:a@example.test"},
        {"mailto:a@example.test?&&subject=&body", "mailto:a@example.test?subject=&body"},
        {"mailto:a@example.test?subject=a#attach=x", "mailto:a@example.test?subject=a"},
        {"MAILTO:a@example.test?In-Reply-To=%3Cx%3E&subject=re",
         "MAILTO:a@example.test?subject=re"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mailto_without_extra_fields(c.url), c.kept) << c.url;
}

}  // namespace
}  // namespace lv
