# The Windows build's tests: the unit tests of the portable core and of the
# Windows platform pieces, cross-built and run under wine's 64-bit loader. The
# end-to-end suites stay in the Linux build, which drives the Windows exes
# through scripts/windows/test-under-wine.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run.sh)
file(GLOB_RECURSE OVELUND_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
# The corpus replay runs the fuzz targets' checks, one of which compares with
# the POSIX address parser: a Linux matter.
list(FILTER OVELUND_TEST_SOURCES EXCLUDE REGEX "/(e2e|fuzz)/")
# Tests that need POSIX calls themselves (signals, FIFOs, sockets), the test
# servers of support/ or its certificates (made by running certtool), which
# are Linux matters.
list(FILTER OVELUND_TEST_SOURCES EXCLUDE REGEX
  "/(app/interrupt_handling|files/list_reader|files/report_writer|net/loop|session/(dnscrypt_session|https_session|h3_session|stream_session|udp_session|server_chain_check)|tls/(certificate_check|tls_trust))_test\\.cpp$")
set(OVELUND_WINDOWS_TEST_SUPPORT dns_reply entry_rows expected_rows hex_text report_files session_questions
  stamp_fields temp_dir)
list(TRANSFORM OVELUND_WINDOWS_TEST_SUPPORT REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/support/\\1.cpp")

add_executable(ovelund_tests ${OVELUND_TEST_SOURCES} ${OVELUND_WINDOWS_TEST_SUPPORT}
  ${PROJECT_SOURCE_DIR}/bench/doh_request_query.cpp ${PROJECT_SOURCE_DIR}/fuzz/checks/csv_pieces.cpp)
target_include_directories(ovelund_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/bench
  ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(ovelund_tests PRIVATE ovelund_core ovelund_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(ovelund_tests PRIVATE OVELUND_TEST_SUPPORT_DIR="${CMAKE_CURRENT_SOURCE_DIR}/support")
# Listed when ctest runs, so building needs no wine.
gtest_discover_tests(ovelund_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)

# The package's exes need no DLL beyond Windows' own.
add_test(NAME WindowsPackage.ImportsOnlySystemDlls
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows/check-imports.sh $<TARGET_FILE:ovelund> $<TARGET_FILE:ovelund-report>)
