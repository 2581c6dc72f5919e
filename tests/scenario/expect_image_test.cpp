// `expect image FILE.png [TOLERANCE]` in scenarios: a stored picture of the autopilot switch
// passes as written by --update-images; one changed pixel fails, naming the count and writing the
// actual and difference pictures, which a later pass takes away; a tolerance, a missing file,
// another size and a damaged file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "gauges.h"
#include "render/image.h"

namespace {

namespace fs = std::filesystem;
using render::Image;
using render::Rgba;

constexpr Rgba kRed{255, 0, 0, 255};

class ExpectImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gaugebench_expect_image_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A scenario that switches the autopilot on and compares the switch with `expectLine`.
  std::string scenario(const std::string& expectLine) {
    const fs::path path = dir_ / "switch.txt";
    std::ofstream(path) << "gauge " << testing_support::GaugePath("ap_switch") << "\n"
                        << "set 0x67 1\nupdate\n"
                        << expectLine << "\n";
    return path.string();
  }

  int run(const std::string& scenarioPath, bool update = false) {
    std::vector<std::string> args = {scenarioPath};
    if (update) args.push_back("--update-images");
    output_.str("");
    return cli::Run("run", args, output_);
  }

  fs::path dir_;
  std::ostringstream output_;
};

size_t CountPixels(const Image& image, Rgba colour) {
  return static_cast<size_t>(std::count(image.pixels.begin(), image.pixels.end(), colour));
}

TEST_F(ExpectImage, PassesOnItsStoredPictureAndFailsOnOneChangedPixelWithADifferencePicture) {
  const std::string path = scenario("expect image switch.png");
  ASSERT_EQ(run(path, true), 0) << output_.str();
  EXPECT_NE(output_.str().find("wrote " + (dir_ / "switch.png").string()), std::string::npos) << output_.str();
  const Image stored = render::readPng((dir_ / "switch.png").string());
  ASSERT_EQ(stored.width, 32);
  ASSERT_EQ(stored.height, 70);
  ASSERT_GT(CountPixels(stored, render::kSeeThrough), 0u);  // the picture has both drawn and see-through parts
  ASSERT_LT(CountPixels(stored, render::kSeeThrough), stored.pixels.size());
  EXPECT_EQ(run(path), 0) << output_.str();
  EXPECT_FALSE(fs::exists(dir_ / "switch.actual.png"));

  // One drawn pixel changed in the stored picture.
  Image changed = stored;
  Rgba& pixel = changed.at(16, 20);
  ASSERT_NE(pixel.a, 0);
  pixel.r = static_cast<uint8_t>(pixel.r ^ 0x40);
  render::writePng(changed, (dir_ / "switch.png").string());
  EXPECT_EQ(run(path), 1);
  EXPECT_NE(output_.str().find(":4: expectation failed: image switch.png, but 1 pixel differ"), std::string::npos) << output_.str();
  const Image actual = render::readPng((dir_ / "switch.actual.png").string());
  EXPECT_EQ(actual.pixels, stored.pixels);  // the gauge as drawn
  const Image difference = render::readPng((dir_ / "switch.diff.png").string());
  ASSERT_EQ(difference.width, 32);
  EXPECT_EQ(CountPixels(difference, kRed), 1u);
  EXPECT_EQ(difference.at(16, 20), kRed);

  // Within a tolerance of one pixel it passes, and the pictures of the old mismatch go.
  EXPECT_EQ(run(scenario("expect image switch.png 1")), 0) << output_.str();
  EXPECT_NE(output_.str().find("1 pixels differ (tolerance 1)"), std::string::npos) << output_.str();
  EXPECT_FALSE(fs::exists(dir_ / "switch.actual.png"));
  EXPECT_FALSE(fs::exists(dir_ / "switch.diff.png"));

  // --update-images takes the gauge as it is again, and clears a mismatch left before it.
  ASSERT_EQ(run(scenario("expect image switch.png")), 1);
  ASSERT_TRUE(fs::exists(dir_ / "switch.actual.png") && fs::exists(dir_ / "switch.diff.png"));
  ASSERT_EQ(run(path, true), 0);
  EXPECT_FALSE(fs::exists(dir_ / "switch.actual.png"));
  EXPECT_FALSE(fs::exists(dir_ / "switch.diff.png"));
  EXPECT_EQ(run(path), 0) << output_.str();
}

TEST_F(ExpectImage, SeeThroughPixelsMatchWhateverColourTheyCarry) {
  Image a = render::makeImage(2, 1, render::kSeeThrough), b = a;
  b.at(0, 0) = {9, 9, 9, 0};
  EXPECT_EQ(render::compareImages(a, b).differing, 0u);
  b.at(1, 0) = {0, 0, 0, 255};  // drawn black is not see-through
  EXPECT_EQ(render::compareImages(a, b).differing, 1u);
}

TEST_F(ExpectImage, AMissingWrongSizedOrDamagedPictureIsNamed) {
  const std::string path = scenario("expect image switch.png");
  EXPECT_EQ(run(path), 1);
  EXPECT_NE(output_.str().find("but " + (dir_ / "switch.png").string() + " does not exist (--update-images writes it)"),
            std::string::npos)
      << output_.str();

  render::writePng(render::makeImage(3, 3, kRed), (dir_ / "switch.png").string());
  EXPECT_EQ(run(path), 1);
  EXPECT_NE(output_.str().find("the gauge is 32 x 70 pixels, the picture 3 x 3; 2240 pixels differ"), std::string::npos)
      << output_.str();
  EXPECT_EQ(render::readPng((dir_ / "switch.diff.png").string()).width, 32);

  std::ofstream(dir_ / "switch.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
  try {
    run(path);
    ADD_FAILURE() << "a damaged picture was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(":4: " + (dir_ / "switch.png").string() + ": "), std::string::npos) << e.what();
  }
}

}  // namespace
