# The web dashboard (dashboard/), built with npm at build time.
#
#   wardlet_dashboard(<out-var>)
#     With WARDLET_DASHBOARD on and npm found: adds the commands that install
#     the npm packages (npm ci, again only when package-lock.json changes) and
#     build the dashboard into <build>/dashboard/dist whenever its sources,
#     configuration or lock change, and the CTest test "dashboard.unit"
#     (vitest). Sets <out-var> to that folder and <out-var>_AFTER to the file
#     the build writes last (for wardlet_embed ... AFTER). Otherwise leaves
#     <out-var> empty.
#
# Node older than 20.19 cannot run the build tools: configuring stops with a
# message rather than embedding a page that is not the dashboard.
set(WARDLET_NODE_MINIMUM 20.19)

function(wardlet_dashboard out)
  set(${out} "" PARENT_SCOPE)
  if(NOT WARDLET_DASHBOARD)
    return()
  endif()
  find_program(WARDLET_NPM npm)
  find_program(WARDLET_NODE node)
  if(NOT WARDLET_NPM OR NOT WARDLET_NODE)
    message(STATUS "Dashboard: npm or node not found, embedding the placeholder page")
    return()
  endif()
  execute_process(COMMAND ${WARDLET_NODE} --version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  string(REGEX REPLACE "^v" "" version "${version}")
  if(NOT rc EQUAL 0 OR version VERSION_LESS WARDLET_NODE_MINIMUM)
    message(FATAL_ERROR
      "Dashboard: node ${version} is too old; ${WARDLET_NODE_MINIMUM} or newer is needed "
      "(scripts/setup.sh installs it), or configure with -DWARDLET_DASHBOARD=OFF")
  endif()

  set(src ${PROJECT_SOURCE_DIR}/dashboard)
  set(bin ${CMAKE_BINARY_DIR}/dashboard)
  set(dist ${bin}/dist)
  file(MAKE_DIRECTORY ${bin})

  # node_modules lives beside the sources, where the tools resolve it; npm
  # writes its own record of the install there, which doubles as the stamp,
  # so a deleted node_modules is installed again too.
  set(installed ${src}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${installed}
    COMMAND ${WARDLET_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${installed}
    DEPENDS ${src}/package-lock.json ${src}/package.json
    WORKING_DIRECTORY ${src}
    COMMENT "Installing the dashboard's npm packages"
    VERBATIM)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
       ${src}/src/* ${src}/public/* ${src}/scripts/*)
  add_custom_command(
    OUTPUT ${dist}/index.html
    COMMAND ${CMAKE_COMMAND} -E env WARDLET_DASHBOARD_OUT=${dist} ${WARDLET_NPM} run --silent build
    DEPENDS ${installed} ${sources} ${src}/index.html ${src}/vite.config.ts ${src}/tsconfig.json
    WORKING_DIRECTORY ${src}
    COMMENT "Building the dashboard"
    VERBATIM)

  add_test(NAME dashboard.unit COMMAND ${WARDLET_NPM} test --silent WORKING_DIRECTORY ${src})
  set_tests_properties(dashboard.unit PROPERTIES LABELS dashboard ENVIRONMENT "CI=true;NO_COLOR=1")

  set(${out} ${dist} PARENT_SCOPE)
  set(${out}_AFTER ${dist}/index.html PARENT_SCOPE)
endfunction()
