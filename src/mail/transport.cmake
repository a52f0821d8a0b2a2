# The socket, SMTP and dial-up components. Included from the top level, so
# every path is absolute.

# Core: the SMTP dialogue and the socket layer's portable rules.
target_sources(quillo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/smtpdialog.cpp
)

if(WIN32)
  target_sources(quillo_shell PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/agwsock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agsocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/msmb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mssmtp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agRasCmp.cpp
  )

  # The Windows tests' scripted SMTP servers use plain Winsock. The test
  # target is made later (tests/), so the link is added at the end.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
    CALL target_link_libraries quillo_win32_tests PRIVATE ws2_32)

  # The real-server test: aiosmtpd on Linux, the Windows tests' client case
  # under Wine, the delivered mail read back with Python's email package.
  add_test(NAME smtp_real_server
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/smtp/real_server.py
            ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:quillo_win32_tests>)

  # The benchmark's client program (bench/smtp/run.sh drives it).
  add_executable(quillo_smtp_bench ${CMAKE_SOURCE_DIR}/bench/smtp/smtp_bench.cpp)
  target_link_libraries(quillo_smtp_bench PRIVATE quillo_shell)
  set_target_properties(quillo_smtp_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/smtp)
endif()
