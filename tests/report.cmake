# The update record read back and summed up, as korvel-cli --report shows it.
korvel_test(report_test report_test.cpp)
target_link_libraries(report_test PRIVATE korvel_report)
