#pragma once

#include "base/file_tree.hpp"

namespace wardlet::api {

// The dashboard's built files ("/index.html", "/assets/..."), embedded at
// build time: the folder WARDLET_DASHBOARD_DIST names, else a placeholder page.
const base::FileTree& DashboardFiles();

}  // namespace wardlet::api
