# Puts the project's version into a page's footer: cmake -DIN= -DOUT= -DVERSION= -P version.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
file(WRITE "${OUT}" "${text}")
