# Finds every outside library. Each failure names the Debian package to install
# (scripts/install-deps.sh installs all of them).

find_package(PkgConfig)

macro(morvex_missing what package)
  message(FATAL_ERROR "${what} not found: install the Debian package '${package}' "
                      "(bash scripts/install-deps.sh installs everything)")
endmacro()

# Qt 5
find_package(Qt5 5.15 COMPONENTS Core Gui Widgets Network Concurrent Xml OpenGL Test QUIET)
foreach(_c Core Gui Widgets Network Concurrent Xml OpenGL Test)
  if(NOT Qt5${_c}_FOUND)
    if(_c STREQUAL "OpenGL")
      morvex_missing("Qt5 ${_c}" "libqt5opengl5-dev")
    else()
      morvex_missing("Qt5 ${_c}" "qtbase5-dev")
    endif()
  endif()
endforeach()

# VTK 9 (with its Qt module). The rendering modules must be linked and
# auto-initialised (vtk_module_autoinit) or vtkRenderWindow::New() returns null.
set(MORVEX_VTK_COMPONENTS
  CommonCore CommonDataModel CommonExecutionModel CommonTransforms CommonMath CommonMisc
  FiltersCore FiltersGeneral FiltersGeometry FiltersExtraction FiltersSources FiltersModeling
  IOImage IOPLY IOGeometry ImagingCore InteractionStyle InteractionWidgets
  RenderingCore RenderingOpenGL2 RenderingFreeType RenderingVolumeOpenGL2 RenderingUI
  GUISupportQt RenderingQt)
find_package(VTK 9.1 COMPONENTS ${MORVEX_VTK_COMPONENTS} QUIET)
if(NOT VTK_FOUND)
  morvex_missing("VTK 9.1 (${VTK_NOT_FOUND_MESSAGE})" "libvtk9-dev libvtk9-qt-dev")
endif()
set(MORVEX_VTK_LIBS)
foreach(_c ${MORVEX_VTK_COMPONENTS})
  list(APPEND MORVEX_VTK_LIBS VTK::${_c})
endforeach()

# OpenCV 4
find_package(OpenCV 4 COMPONENTS core imgproc imgcodecs features2d flann ml calib3d highgui QUIET)
if(NOT OpenCV_FOUND)
  morvex_missing("OpenCV 4" "libopencv-dev")
endif()
add_library(morvex_opencv INTERFACE)
target_link_libraries(morvex_opencv INTERFACE ${OpenCV_LIBS})
target_include_directories(morvex_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
add_library(morvex::opencv ALIAS morvex_opencv)

# Eigen 3, Boost headers
find_package(Eigen3 3.3 NO_MODULE QUIET)
if(NOT TARGET Eigen3::Eigen)
  morvex_missing("Eigen 3" "libeigen3-dev")
endif()
find_package(Boost 1.74 QUIET)
if(NOT Boost_FOUND)
  morvex_missing("Boost headers" "libboost-dev")
endif()

# GSL
find_package(GSL QUIET)
if(NOT GSL_FOUND)
  morvex_missing("GSL" "libgsl-dev")
endif()

# LAPACK and BLAS (reference, Fortran ABI)
find_package(BLAS QUIET)
find_package(LAPACK QUIET)
if(NOT LAPACK_FOUND OR NOT BLAS_FOUND)
  morvex_missing("LAPACK/BLAS" "liblapack-dev libblas-dev")
endif()
add_library(morvex_lapack INTERFACE)
target_link_libraries(morvex_lapack INTERFACE LAPACK::LAPACK BLAS::BLAS)
add_library(morvex::lapack ALIAS morvex_lapack)

# cminpack
if(PKG_CONFIG_FOUND)
  pkg_check_modules(CMINPACK QUIET IMPORTED_TARGET cminpack)
endif()
if(NOT CMINPACK_FOUND)
  morvex_missing("cminpack" "libcminpack-dev")
endif()
add_library(morvex_cminpack INTERFACE)
target_link_libraries(morvex_cminpack INTERFACE PkgConfig::CMINPACK)
add_library(morvex::cminpack ALIAS morvex_cminpack)

# libsodium
if(PKG_CONFIG_FOUND)
  pkg_check_modules(SODIUM QUIET IMPORTED_TARGET libsodium)
endif()
if(NOT SODIUM_FOUND)
  morvex_missing("libsodium" "libsodium-dev")
endif()
add_library(morvex_sodium INTERFACE)
target_link_libraries(morvex_sodium INTERFACE PkgConfig::SODIUM)
add_library(morvex::sodium ALIAS morvex_sodium)

# METIS 5 (32-bit idx_t in Debian's build)
find_path(METIS_INCLUDE_DIR metis.h PATH_SUFFIXES metis)
find_library(METIS_LIBRARY metis)
if(NOT METIS_INCLUDE_DIR OR NOT METIS_LIBRARY)
  morvex_missing("METIS 5" "libmetis-dev")
endif()
add_library(morvex_metis INTERFACE)
target_include_directories(morvex_metis SYSTEM INTERFACE ${METIS_INCLUDE_DIR})
target_link_libraries(morvex_metis INTERFACE ${METIS_LIBRARY})
add_library(morvex::metis ALIAS morvex_metis)

# VLFeat
find_path(VLFEAT_INCLUDE_DIR vl/covdet.h)
find_library(VLFEAT_LIBRARY vl)
if(NOT VLFEAT_INCLUDE_DIR OR NOT VLFEAT_LIBRARY)
  morvex_missing("VLFeat" "libvlfeat-dev")
endif()
add_library(morvex_vlfeat INTERFACE)
target_include_directories(morvex_vlfeat SYSTEM INTERFACE ${VLFEAT_INCLUDE_DIR})
target_link_libraries(morvex_vlfeat INTERFACE ${VLFEAT_LIBRARY})
add_library(morvex::vlfeat ALIAS morvex_vlfeat)

# CGAL 5.5 (header-only; keep it to one or two translation units per target)
find_package(CGAL 5.5 QUIET)
include(CGAL_Eigen3_support OPTIONAL)
if(NOT CGAL_FOUND)
  morvex_missing("CGAL 5.5" "libcgal-dev")
endif()

# Threads
find_package(Threads REQUIRED)

# Test and benchmark frameworks
if(MORVEX_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    morvex_missing("GoogleTest" "libgtest-dev libgmock-dev")
  endif()
  include(GoogleTest)
endif()
if(MORVEX_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    morvex_missing("Google Benchmark" "libbenchmark-dev")
  endif()
endif()
