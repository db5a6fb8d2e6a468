# The reference side runs qpdf's own job in this process for the lines that are timed in process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_QPDF REQUIRED IMPORTED_TARGET libqpdf)
target_link_libraries(${name} PRIVATE pdf PkgConfig::BENCH_QPDF)
target_compile_definitions(${name} PRIVATE POINTERHOLDER_TRANSITION=4)
target_compile_definitions(${name} PRIVATE BELVORA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
# Our side of the PDF lines that the reference tools run as processes on files, as a process too;
# linked as needed and without the web engine the PDF library links for HTML only (which, once on
# the link line, also gives the program its close()).
add_executable(pdf_bench_child ${CMAKE_CURRENT_SOURCE_DIR}/PdfBenchChild.cpp ${CMAKE_CURRENT_SOURCE_DIR}/PdfBenchWork.h)
set_target_properties(pdf_bench_child PROPERTIES BELVORA_WITHOUT_WEB_ENGINE ON)
target_link_options(pdf_bench_child PRIVATE -Wl,--as-needed)
target_link_libraries(pdf_bench_child PRIVATE pdf)
add_dependencies(${name} pdf_bench_child)
target_compile_definitions(${name} PRIVATE BELVORA_PDF_CHILD="$<TARGET_FILE:pdf_bench_child>")
