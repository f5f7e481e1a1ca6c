# The results database and its history: a static library for the runner,
# with its unit tests and the process tests that drive a writer of its own.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)

add_library(ixo_bench_store STATIC
  runner/store.cpp
  runner/history.cpp
  runner/history_command.cpp
  runner/history_stats.cpp)
target_include_directories(ixo_bench_store PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ixo_bench_store PRIVATE ${IXO_WARNINGS})
target_link_libraries(ixo_bench_store PUBLIC
  SQLite::SQLite3 OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)

  # Appends batches to a database from a process of its own, so tests can
  # run two at once or kill one.
  add_executable(store_writer runner/tests/store_writer.cpp)
  target_compile_options(store_writer PRIVATE ${IXO_WARNINGS})
  target_link_libraries(store_writer PRIVATE ixo_bench_store)

  foreach(name store_test history_test)
    add_executable(${name} runner/tests/${name}.cpp)
    target_compile_options(${name} PRIVATE ${IXO_WARNINGS})
    target_link_libraries(${name} PRIVATE ixo_bench_store GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endforeach()
  target_compile_definitions(store_test PRIVATE
    IXO_STORE_WRITER_PATH="$<TARGET_FILE:store_writer>")
  add_dependencies(store_test store_writer)
endif()
