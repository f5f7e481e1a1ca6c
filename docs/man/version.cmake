# Puts the project's version into a page's footer and the release's date
# into its header, the newest entry's of the Debian changelog, so a page is
# dated as the package it comes in, whenever it is built:
#   cmake -DIN= -DOUT= -DVERSION= -DCHANGELOG= -P version.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${CHANGELOG}" signatures REGEX "^ -- ")
list(GET signatures 0 newest)
if(NOT newest MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${CHANGELOG}: the newest entry has no date: ${newest}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" month "${month}")
string(REGEX REPLACE "^([0-9])$" "0\\1" day "${day}")
file(READ "${IN}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "@DATE@" "${year}-${month}-${day}" text "${text}")
file(WRITE "${OUT}" "${text}")
