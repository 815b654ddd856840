# The QUIC test server (DNS over QUIC, DNS over HTTPS over HTTP/3) is Go on
# Debian's quic-go: built offline in GOPATH mode from the packaged sources,
# without cgo so that the C++ sanitizer flags never reach it.
find_program(OVELUND_GO go)
set(OVELUND_GOPATH /usr/share/gocode CACHE PATH "Where Go's packaged sources (quic-go and its dependencies) are")
if(NOT OVELUND_GO)
  message(FATAL_ERROR "The tests need Go for their QUIC test server: "
                      "apt-get install golang-go golang-github-lucas-clemente-quic-go-dev")
endif()
if(NOT EXISTS ${OVELUND_GOPATH}/src/github.com/lucas-clemente/quic-go/http3)
  message(FATAL_ERROR "The tests' QUIC test server needs quic-go under ${OVELUND_GOPATH}: "
                      "apt-get install golang-github-lucas-clemente-quic-go-dev")
endif()

file(GLOB OVELUND_QUIC_TEST_SERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.go)
set(OVELUND_QUIC_TEST_SERVER ${CMAKE_BINARY_DIR}/tests/ovelund_quic_test_server)
add_custom_command(
  OUTPUT ${OVELUND_QUIC_TEST_SERVER}
  COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off GOPATH=${OVELUND_GOPATH} CGO_ENABLED=0 GOENV=off GOFLAGS=
          GOPROXY=off GOCACHE=${CMAKE_BINARY_DIR}/tests/quic_test_server_gocache
          ${OVELUND_GO} build -p 4 -trimpath -buildvcs=false -o ${OVELUND_QUIC_TEST_SERVER} .
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS ${OVELUND_QUIC_TEST_SERVER_SOURCES}
  COMMENT "Building the QUIC test server (Go)"
  VERBATIM)
add_custom_target(ovelund_quic_test_server_program DEPENDS ${OVELUND_QUIC_TEST_SERVER})
add_dependencies(ovelund_tests ovelund_quic_test_server_program)
target_compile_definitions(ovelund_tests PRIVATE OVELUND_QUIC_TEST_SERVER="${OVELUND_QUIC_TEST_SERVER}")
