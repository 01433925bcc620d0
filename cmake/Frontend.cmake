# Builds the front-end extension with npm and ships it as a prebuilt
# JupyterLab 4 extension (which Notebook 7 loads too).
set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/js)
set(LABEXTENSION_DIR ${CMAKE_SOURCE_DIR}/quivera/labextension)
file(GLOB_RECURSE FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${FRONTEND_DIR}/src/*.ts ${FRONTEND_DIR}/src/*.tsx ${FRONTEND_DIR}/style/*)

find_program(NPM_PROGRAM npm)
if(NPM_PROGRAM)
  # npm packages are installed again whenever the lock file changes.
  set(NPM_STAMP ${FRONTEND_DIR}/node_modules/.quivera-installed)
  add_custom_command(
    OUTPUT ${NPM_STAMP}
    COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${NPM_STAMP}
    DEPENDS ${FRONTEND_DIR}/package.json ${FRONTEND_DIR}/package-lock.json
    WORKING_DIRECTORY ${FRONTEND_DIR}
    COMMENT "Installing the front end's npm packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/frontend.stamp
    COMMAND ${NPM_PROGRAM} run build:lib
    COMMAND ${Python_EXECUTABLE} -m jupyter labextension build --development False .
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend.stamp
    DEPENDS ${FRONTEND_SOURCES} ${NPM_STAMP}
    WORKING_DIRECTORY ${FRONTEND_DIR}
    COMMENT "Building the front-end extension"
    VERBATIM)
  add_custom_target(frontend ALL DEPENDS ${CMAKE_BINARY_DIR}/frontend.stamp)
elseif(NOT EXISTS ${LABEXTENSION_DIR}/package.json)
  message(FATAL_ERROR "npm is needed to build the front-end extension")
endif()

install(DIRECTORY ${LABEXTENSION_DIR}/
        DESTINATION ${SKBUILD_DATA_DIR}/share/jupyter/labextensions/quivera)
install(FILES ${CMAKE_SOURCE_DIR}/install.json
        DESTINATION ${SKBUILD_DATA_DIR}/share/jupyter/labextensions/quivera)
