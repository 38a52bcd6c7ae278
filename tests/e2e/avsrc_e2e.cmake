# avsrc run as a user runs it, on the simulated card and the sample streams,
# its recordings checked with ffprobe and against the streams themselves.
find_program(AVSRC_FFPROBE ffprobe REQUIRED)
file(GLOB avsrc_e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/avsrc_*.cpp)
# Streams of many programmes are made by the table tests' own builder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DVBPSI REQUIRED IMPORTED_TARGET libdvbpsi)
add_executable(avsrc_e2e_tests ${avsrc_e2e_sources} ${PROJECT_SOURCE_DIR}/tests/apps/avsrc/ProgrammeStream.cpp)
target_include_directories(avsrc_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(avsrc_e2e_tests PRIVATE avsrc_app PkgConfig::DVBPSI GTest::gtest GTest::gtest_main)
add_dependencies(avsrc_e2e_tests avsrc)
target_compile_definitions(avsrc_e2e_tests PRIVATE AVSRC_PROGRAM="$<TARGET_FILE:avsrc>"
                           AVSRC_STREAMS_DIR="${PROJECT_SOURCE_DIR}/streams" AVSRC_FFPROBE="${AVSRC_FFPROBE}")
gtest_discover_tests(avsrc_e2e_tests DISCOVERY_TIMEOUT 60)
