# The companion app's modules and tests (app/). Every test runs under CTest
# with the label "app" and QT_QPA_PLATFORM=offscreen, so no display is needed.
#
#   wardlet_app_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...]
#                      [KEYRING_TESTS <stems>...])
#     One static library wardlet_app_<name> from the folder's .cpp files except
#     tests (*_test.cpp), with AUTOMOC on. Each *_test.cpp is a Qt Test
#     (QTEST_MAIN) of its own: executable app_<name>_<stem>, CTest test
#     "app.<name>.<stem>". The tests named in KEYRING_TESTS run as KEYRING
#     below.
#   wardlet_app_test(<target> NAME <test> SOURCES <files>... [LIBS <targets>...]
#                    [ENVIRONMENT <VAR=value>...] [KEYRING])
#     One Qt Test executable <target> run as CTest test "app.<test>". With
#     KEYRING it runs on a private D-Bus session with a gnome-keyring of its
#     own, unlocked with a password (with an empty one there is no "login"
#     collection and writes fail), in a temporary data folder.
#   wardlet_app_quick_test(<name> DIR <folder> [MAIN <file>] [LIBS <targets>...]
#                          [IMPORTS <folders>...])
#     A Qt Quick Test over the tst_*.qml files in <folder> (relative to the
#     current source folder), CTest test "app.<name>". The app's QML modules
#     (WARDLET_APP_QML_DIR) are on its import path, with any IMPORTS. MAIN
#     replaces the shared entry point (for a setup object or static plugins).
function(wardlet_app_test target)
  cmake_parse_arguments(T "KEYRING" "NAME" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE ${T_LIBS} Qt6::Test)
  if(T_KEYRING)
    find_program(WARDLET_DBUS_RUN_SESSION dbus-run-session REQUIRED)
    find_program(WARDLET_GNOME_KEYRING gnome-keyring-daemon REQUIRED)
    add_test(NAME app.${T_NAME} COMMAND ${WARDLET_DBUS_RUN_SESSION} -- sh -c
      [[export XDG_DATA_HOME="$(mktemp -d)" && echo -n pw | "$0" --unlock --components=secrets >/dev/null && "$1"; rc=$?; rm -rf "$XDG_DATA_HOME"; exit $rc]]
      ${WARDLET_GNOME_KEYRING} $<TARGET_FILE:${target}>)
    list(APPEND T_ENVIRONMENT WARDLET_KEYRING_SESSION=1)
  else()
    add_test(NAME app.${T_NAME} COMMAND ${target})
  endif()
  set_tests_properties(app.${T_NAME} PROPERTIES
    LABELS app
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;WARDLET_SOURCE_DIR=${PROJECT_SOURCE_DIR};${T_ENVIRONMENT}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

function(wardlet_app_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;KEYRING_TESTS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)

  set(lib wardlet_app_${name})
  add_library(${lib} STATIC ${lib_sources} ${headers})
  set_target_properties(${lib} PROPERTIES AUTOMOC ON)
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/daemon)
  target_link_libraries(${lib} PUBLIC ${M_DEPS})

  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    set(keyring)
    if(stem IN_LIST M_KEYRING_TESTS)
      set(keyring KEYRING)
    endif()
    wardlet_app_test(app_${name}_${stem} NAME ${name}.${stem} SOURCES ${src} LIBS ${lib} ${M_TEST_DEPS} ${keyring})
  endforeach()
endfunction()

function(wardlet_app_quick_test name)
  cmake_parse_arguments(Q "" "DIR;MAIN" "LIBS;IMPORTS" ${ARGN})
  cmake_path(ABSOLUTE_PATH Q_DIR BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE dir)
  set(target app_${name}_quick_test)
  if(NOT Q_MAIN)
    set(Q_MAIN ${PROJECT_SOURCE_DIR}/app/quick_test_main.cpp)
  endif()
  add_executable(${target} ${Q_MAIN})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_compile_definitions(${target} PRIVATE WARDLET_QUICK_TEST_NAME="${name}")
  target_link_libraries(${target} PRIVATE ${Q_LIBS} Qt6::QuickTest Qt6::Quick)
  set(args -input ${dir} -import ${WARDLET_APP_QML_DIR})
  foreach(import IN LISTS Q_IMPORTS)
    list(APPEND args -import ${import})
  endforeach()
  add_test(NAME app.${name} COMMAND ${target} ${args})
  set_tests_properties(app.${name} PROPERTIES
    LABELS app
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_CONTROLS_STYLE=Basic"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
