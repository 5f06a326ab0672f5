/*
 * Checks that UnsupportedIntegration refuses EnablePF, Apply and Restore with one fixed message,
 * while DisablePF succeeds as there is nothing to turn off. HasBackup still answers from the
 * directory it is given: true once dns-backup.json lies there.
 */
#include "sysdns/integration.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace wardlet::sysdns {
namespace {

TEST(UnsupportedIntegration, ChangesFailAndABackupIsStillSeen) {
    UnsupportedIntegration sys;
    EXPECT_EQ(sys.EnablePF(5300, "").error().message(), "not supported on this system");
    EXPECT_EQ(sys.Apply("/nonexistent").error().message(), "not supported on this system");
    EXPECT_TRUE(sys.DisablePF());
    EXPECT_FALSE(sys.HasBackup("/nonexistent"));
    wardlet::testing::TempDir dir;
    std::ofstream(dir / "dns-backup.json") << "{}";
    EXPECT_TRUE(sys.HasBackup(dir.path()));
    EXPECT_EQ(sys.Restore(dir.path()).error().message(), "not supported on this system");
}

}  // namespace
}  // namespace wardlet::sysdns
