find_package(SQLite3 REQUIRED)
target_link_libraries(${name} PRIVATE platform_objectstore SQLite::SQLite3)
