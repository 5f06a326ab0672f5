#pragma once

#include "base/file_tree.hpp"

namespace wardlet::api::testing {

// testdata/site, embedded into the tests at build time like the dashboard.
const base::FileTree& FixtureSite();

}  // namespace wardlet::api::testing
