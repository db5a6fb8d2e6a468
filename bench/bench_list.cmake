find_package(SQLite3 REQUIRED)
target_link_libraries(${name} PRIVATE bench_fixture list library model platform_objectstore foundation SQLite::SQLite3 Qt6::Gui)
