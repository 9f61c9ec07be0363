# The update record: its lines and options, its file, and the worker's sessions written down.
korvel_test(record_test record_test.cpp)
target_link_libraries(record_test PRIVATE korvel_record korvel_command_line)
target_compile_definitions(record_test PRIVATE KORVEL_VERSION="${PROJECT_VERSION}")

# Sending the record to its database: the queue, the mark and the sender against a stand-in.
korvel_test(record_db_test record_db_test.cpp)
target_link_libraries(record_db_test PRIVATE korvel_record_db korvel_command_line)
target_compile_definitions(record_db_test PRIVATE KORVEL_VERSION="${PROJECT_VERSION}")
