// The output sink: formats, counts, and writes that fail.
#include <gtest/gtest.h>

#include <sstream>

#include "core/report.h"
#include "json/json.h"

namespace {

using core::Reporter;

TEST(Reporter, WritesEachKindToItsStreamAndCounts) {
    std::ostringstream out, err;
    Reporter reporter(out, err);
    reporter.print_line("a line");
    reporter.print_blank_line();
    reporter.report_warning("careful");
    reporter.report_error("broken");
    reporter.report_error("again");
    EXPECT_EQ(out.str(), "a line\n\n");
    EXPECT_EQ(err.str(), "warning: careful\nerror: broken\nerror: again\n");
    EXPECT_EQ(reporter.errors(), 2u);
}

// A document written as the commands write theirs: in parts as it grows,
// then the newline.
std::string printed_json(const json::Value& value, std::string& err_text) {
    std::ostringstream out, err;
    Reporter reporter(out, err);
    json::PrettyWriter writer([&](std::string_view part) { reporter.print_json_part(part); });
    writer.value(value);
    EXPECT_TRUE(std::move(writer).finish());
    reporter.print_json_end();
    err_text = err.str();
    return out.str();
}

TEST(Reporter, PrintsJsonPrettyInKeyOrder) {
    std::string err;
    EXPECT_EQ(printed_json(json::Value{{"z", 1}, {"a", {1, 2}}}, err),
              "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}\n");
    EXPECT_EQ(err, "");
}

TEST(Reporter, JsonWithBytesThatAreNotUtf8IsStillWrittenWhole) {
    std::string err;
    EXPECT_EQ(printed_json(json::Value{{"bad", "\xff"}}, err), "{\n  \"bad\": \"\xEF\xBF\xBD\"\n}\n");
    EXPECT_EQ(err, "");
}

TEST(Reporter, FailedWritesAreDroppedButStillCounted) {
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    err.setstate(std::ios::badbit);
    Reporter reporter(out, err);
    reporter.report_error("lost");
    reporter.report_warning("lost");
    EXPECT_EQ(reporter.errors(), 1u);
    // A failed write leaves the stream usable for the next one.
    reporter.print_line("dropped");
    reporter.print_line("kept");
    EXPECT_EQ(out.str(), "kept\n");
}

}  // namespace
