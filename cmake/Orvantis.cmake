# Each folder of src/ that holds a CMakeLists.txt is one "room": a static library
# made of the folder's own sources. Rooms without widgets make up orvantis_core,
# the others orvantis_ui. New files are picked up without touching any CMake file.

function(_orvantis_room name kind)
  cmake_parse_arguments(R "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT R_SOURCES)
    file(GLOB R_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${R_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${R_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORVANTIS_${kind}_ROOMS ${name})
endfunction()

# orvantis_core_room(NAME [SOURCES ...] [LIBS ...]): a room of the core (no QtWidgets).
function(orvantis_core_room name)
  _orvantis_room(${name} CORE ${ARGN})
endfunction()

# orvantis_ui_room(NAME [SOURCES ...] [LIBS ...]): a room of the interface.
function(orvantis_ui_room name)
  _orvantis_room(${name} UI ${ARGN})
endfunction()

# orvantis_test(NAME SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...] [ARGS ...])
# One Qt Test executable run by CTest (with ARGS, e.g. the test functions to
# run), with the fixture helpers linked in.
function(orvantis_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test orvantis_fixtures ${T_LIBS})
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/isolated.sh $<TARGET_FILE:${name}> ${T_ARGS})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ORVANTIS_FIXTURE_CACHE=${CMAKE_BINARY_DIR}/fixture-cache;ORVANTIS_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots"
    LABELS "${T_LABELS}")
  # Tests that play through the shared sound server record its sinks in real
  # time: one at a time, so none hears another's stream or default change, and
  # alone, so a busy machine cannot starve the stream and the recorder.
  if("sound-server" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK sound_server RUN_SERIAL TRUE)
  endif()
endfunction()
