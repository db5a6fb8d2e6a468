# Helpers shared by every folder's CMakeLists.txt.

# At file scope: the module keeps the path of its discovery script in a variable that a function
# scope would lose, and folders call gtest_discover_tests themselves too.
include(GoogleTest)

# belvora_library(<name> [PUBLIC ...] [PRIVATE ...])
# A static library of every .cpp/.h below the calling folder (subfolders that have
# their own CMakeLists.txt are left out). Sources are globbed so that several people can
# add files to one folder without touching this file. PUBLIC names what the folder's headers
# include, PRIVATE what only its sources use; cmake/CheckLayering.cmake (ctest "layering")
# checks both against the dependency line.
function(belvora_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "belvora_library(${name}): name dependencies after PUBLIC or PRIVATE, "
                        "not ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sub IN LISTS nested)
    get_filename_component(subdir ${sub} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subdir}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# belvora_tests(<folder> [DEPS ...] [WIDGETS])
# One test executable per folder from every *_test.cpp below the calling folder,
# registered with ctest under the label <folder>.
function(belvora_tests folder)
  cmake_parse_arguments(ARG "WIDGETS" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # A subfolder with a CMakeLists.txt of its own (tests/library/ui) makes its own executable.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sub IN LISTS nested)
    get_filename_component(subdir ${sub} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subdir}/")
  endforeach()
  set(exe ${folder}_tests)
  add_executable(${exe} ${sources})
  if(ARG_WIDGETS)
    target_link_libraries(${exe} PRIVATE test_main_widgets ${ARG_DEPS})
  else()
    target_link_libraries(${exe} PRIVATE test_main ${ARG_DEPS})
  endif()
  gtest_discover_tests(${exe}
    PROPERTIES LABELS "${folder};${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
  belvora_test_whole(${folder} ${exe} LABELS ${folder} ${ARG_LABELS})
endfunction()

# belvora_test_whole(<name> <gtest executable> [LABELS ...])
# gtest_discover_tests runs each case in a process of its own; this runs them once more all in one
# process (ctest <name>.whole, label whole), in the order a developer's run of the binary has them,
# so that no case leans on being alone (process-wide pools, caches, settings or windows that earlier
# cases leave behind). Started early: it is among the longest.
function(belvora_test_whole name exe)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  add_test(NAME ${name}.whole COMMAND ${exe} --gtest_brief=1)
  set(labels ${ARG_LABELS} whole)
  set_tests_properties(${name}.whole PROPERTIES LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1800 COST 1000)
endfunction()

# belvora_icon_resources(<target>)
# The program's icon (resources/icons: the SVG and the rendered hicolor sizes) as resources of the
# target, under :/icons/hicolor/<size>/apps/app.belvora.Belvora.<png|svg>. The objects go with the
# target (and with whatever links a static library), so every program built from it carries them.
function(belvora_icon_resources target)
  qt_add_resources(${target} ${target}_icon PREFIX /icons BASE ${BELVORA_ICON_BASE}
    FILES ${BELVORA_ICON_FILES} OUTPUT_TARGETS made)
  add_dependencies(${target} belvora_icons)
  foreach(t IN LISTS made)
    add_dependencies(${t} belvora_icons)
  endforeach()
endfunction()
