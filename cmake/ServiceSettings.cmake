# The service settings that the native build shares with the interface's build.
#
# config/service.env (KEY=VALUE lines) holds their values; interface/vite.config.ts reads the same file, so
# the interface calls the origins that the content-security policy admits.
#
#   tw_service_setting(<NAME> <doc>)
#
# Makes <NAME> a cache variable whose default is the file's value. A value still equal to the file's value
# of the last configure follows the file when it is edited; a value given with -D<NAME>= stays (it changes
# the native side only: the interface is built from the file).
#
#   tw_service_host_list(<NAME> <out>)
#
# Reads the file's comma-separated host list <NAME> (no cache variable: the native meeting detector and the
# interface always share these values) and sets <out> to its hosts as C++ string literals joined by ", " and
# <out>_COUNT to their number.
#
#   tw_check_service_settings()
#
# Checks the origins' form and sets TW_REPORTING_DSN_ORIGIN, the scheme and host of the DSN (empty when the
# DSN is).
include_guard(GLOBAL)

set(TW_SERVICE_ENV ${CMAKE_CURRENT_LIST_DIR}/../config/service.env)
cmake_path(NORMAL_PATH TW_SERVICE_ENV)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TW_SERVICE_ENV})
file(STRINGS ${TW_SERVICE_ENV} tw_service_lines REGEX "^[A-Z_][A-Z0-9_]*=")
foreach(line IN LISTS tw_service_lines)
  string(REGEX MATCH "^([A-Z_][A-Z0-9_]*)=(.*)$" matched "${line}")
  string(STRIP "${CMAKE_MATCH_2}" value)
  set(tw_service_file_${CMAKE_MATCH_1} "${value}")
endforeach()

function(tw_service_setting name doc)
  if(NOT DEFINED tw_service_file_${name})
    message(FATAL_ERROR "${TW_SERVICE_ENV} has no line ${name}=")
  endif()
  set(value "${tw_service_file_${name}}")
  if(NOT DEFINED CACHE{${name}} OR "$CACHE{${name}}" STREQUAL "$CACHE{TW_SERVICE_FILE_${name}}")
    set(${name} "${value}" CACHE STRING "${doc}" FORCE)
  endif()
  set(TW_SERVICE_FILE_${name} "${value}" CACHE INTERNAL "")
endfunction()

function(tw_service_host_list name out)
  if(NOT DEFINED tw_service_file_${name})
    message(FATAL_ERROR "${TW_SERVICE_ENV} has no line ${name}=")
  endif()
  set(value "${tw_service_file_${name}}")
  if(NOT value MATCHES "^[a-z0-9.-]+(,[a-z0-9.-]+)*$")
    message(FATAL_ERROR "${name} \"${value}\" is not a comma-separated list of lower-case host names")
  endif()
  string(REPLACE "," ";" hosts "${value}")
  list(LENGTH hosts count)
  list(TRANSFORM hosts PREPEND "\"")
  list(TRANSFORM hosts APPEND "\"")
  list(JOIN hosts ", " literals)
  set(${out} "${literals}" PARENT_SCOPE)
  set(${out}_COUNT ${count} PARENT_SCOPE)
endfunction()

function(tw_check_service_settings)
  foreach(name TW_API_ORIGIN TW_WEBSITE_ORIGIN)
    if(NOT "${${name}}" MATCHES "^https?://[^/?#@ ]+$")
      message(FATAL_ERROR "${name} \"${${name}}\" is not an origin (scheme and host, no trailing \"/\")")
    endif()
  endforeach()
  set(origin "")
  if(NOT "${TW_REPORTING_DSN}" STREQUAL "")
    if(NOT "${TW_REPORTING_DSN}" MATCHES "^(https?)://([^@/]+@)?([^/?#@ ]+)(/.*)?$")
      message(FATAL_ERROR "TW_REPORTING_DSN \"${TW_REPORTING_DSN}\" is not a URL")
    endif()
    set(origin "${CMAKE_MATCH_1}://${CMAKE_MATCH_3}")
  endif()
  set(TW_REPORTING_DSN_ORIGIN "${origin}" PARENT_SCOPE)
endfunction()
