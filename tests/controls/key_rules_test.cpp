// The rules table that ties key events to the variables they set: the numbers it reads and the
// lines it refuses, each refusal naming the file and the line.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "simulator.h"

namespace {

TEST(KeyRules, ReadsWholeNumbersInDecimalAndHex) {
  host::Simulator sim;
  std::istringstream in("# comment line\n0x1002C 103\n4294967295 0xFFFFFFFF -0x10 16  # bounds\n");
  sim.loadRules(in, "rules.txt");
  ASSERT_EQ(sim.rules().size(), 2u);
  EXPECT_EQ(sim.rules()[0].keyEvent, 0x1002Cu);
  EXPECT_EQ(sim.rules()[0].variable, 103u);
  EXPECT_EQ(sim.rules()[1].keyEvent, 0xFFFFFFFFu);
  EXPECT_EQ(sim.rules()[1].minimum, -16.0);
  EXPECT_EQ(sim.rules()[1].maximum, 16.0);
  sim.keyEvent("m", 0xFFFFFFFF, 100);
  EXPECT_EQ(sim.variable(0xFFFFFFFF), 16.0);
}

TEST(KeyRules, RefusesWhatIsNotAWholeNumberAndNamesTheLine) {
  // Each bad line comes after a good one, so the message must name line 2; the rules in force
  // before the load stay as they were.
  const char* const bad[] = {
      "1.5 0x67",           // a fraction
      "-1 0x67",            // an id below zero
      "0x1002C -0x1",       // likewise in hex
      "0x100000000 0x67",   // an id past 32 bits
      "nan 0x67",           // not a number at all
      "0x1002C 0x67 nan 5", // nor as a bound
      "0x1002C 0x67 0 inf", //
      "0x1002C 0x67 0 1e4", // exponent form
      "0x1002C 0x67 -1.5 5",
      "0x-1 0x67",          // a sign inside the hex digits
      "+5 0x67",            // a plus sign
      "0x 0x67",            // hex with no digits
      "0x1002C 0x67 5 -5",  // minimum above maximum
      "0x1002C",            // one field
      "0x1002C 0x67 5",     // three fields
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    host::Simulator sim;
    const auto before = sim.rules().size();
    std::istringstream in(std::string("0x1 0x2\n") + line + "\n");
    try {
      sim.loadRules(in, "dir/my rules.txt");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("dir/my rules.txt:2: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
    }
    EXPECT_EQ(sim.rules().size(), before);
  }
}

}  // namespace
