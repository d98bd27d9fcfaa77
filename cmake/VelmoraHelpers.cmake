include(GoogleTest)

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt, so each
# subsystem owns its build description and no shared list needs editing when one is added.
function(velmora_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A static library made of every .cpp in the current folder.
#   velmora_library(NAME velmora_common LIBS ...)
function(velmora_library)
  cmake_parse_arguments(ARG "" "NAME" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
endfunction()

# A GoogleTest executable whose cases are registered with CTest under one tier label
# (unit or services).
#   velmora_test(NAME common_tests LABEL unit SOURCES a.cpp b.cpp LIBS velmora_common)
function(velmora_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY VELMORA_SANITIZED_TEST_TARGETS ${ARG_NAME})
  gtest_discover_tests(${ARG_NAME}
    TEST_PREFIX "${ARG_NAME}."
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
endfunction()

# A GoogleTest executable for the desktop tier: run whole, as one CTest test, inside a private
# session (Xvfb, D-Bus, AT-SPI, PulseAudio) made by tests/desktop/session.sh.
#   velmora_desktop_test(NAME shell_desktop_tests SOURCES a.cpp LIBS ... [TIMEOUT 300])
function(velmora_desktop_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}" VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${ARG_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/desktop/session.sh $<TARGET_FILE:${ARG_NAME}>)
  # The session's watchdog fires before CTest's timeout, so a hang leaves its stacks behind.
  math(EXPR watchdog "${ARG_TIMEOUT} - 30")
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS desktop TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL TRUE
    ENVIRONMENT "VELMORA_ARTIFACT_DIR=${PROJECT_BINARY_DIR}/test-artifacts/${ARG_NAME};VELMORA_SESSION_TIMEOUT=${watchdog}")
endfunction()
