// Where an installed binary and one in the build tree look for their state directory.
#include "host/module/installation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scratch_dir.h"

namespace tavorin {
namespace {

namespace fs = std::filesystem;

TEST(DefaultStateDir, InstalledBinaryUsesTheServicesBuildTreeItsOwn) {
    ScratchDir dir("installation");
    ASSERT_TRUE(dir.ok());
    const fs::path root = dir.path;
    fs::create_directories(root / "usr" / "bin");
    fs::create_directories(root / "usr" / "lib");
    std::ofstream(root / "usr" / "lib" / kModuleFileName) << "";
    fs::create_directories(root / "build");
    std::ofstream(root / "build" / kModuleFileName) << "";
    fs::create_directories(root / "lonely" / "bin");

    struct Case {
        fs::path exe_dir;
        std::string expected;
    };
    const Case cases[] = {
        {root / "usr" / "bin", kServiceStateDir},       // bin/ with the module in ../lib/
        {root / "build", kBuildTreeStateDir},           // the module beside the binary
        {root / "lonely" / "bin", kBuildTreeStateDir},  // neither: nothing says it is installed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_service_state_dir(c.exe_dir), c.expected) << c.exe_dir;
        EXPECT_EQ(installed_layout(c.exe_dir), c.expected == kServiceStateDir) << c.exe_dir;
    }
    // Both: the build tree's module beside the binary wins, as it does for the module itself.
    std::ofstream(root / "usr" / "bin" / kModuleFileName) << "";
    EXPECT_EQ(default_service_state_dir(root / "usr" / "bin"), kBuildTreeStateDir);
}

}  // namespace
}  // namespace tavorin
