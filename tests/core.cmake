korvel_test(status_log_test status_log_test.cpp status_log_changes_test.cpp)
korvel_test(link_test reply_frame_test.cpp exchange_test.cpp presence_test.cpp)
korvel_test(adapter_test adapter_test.cpp)
korvel_test(session_test identity_test.cpp programming_test.cpp session_test.cpp)
