# Windows: what Tonkari.exe and the test programs load at run time, copied
# beside them into the build's bin/ folder, and installed (for the installer)
# beside Tonkari.exe:
# - the Qt libraries and the plugins the window needs,
# - the mingw-w64 runtime (C++ library, libgcc, winpthreads),
# - TagLib,
# - ffmpeg.exe with its libraries, the converter of the program's folder.
# Qt, TagLib and ffmpeg come from TONKARI_WINDOWS_PREFIX (see
# scripts/windows/toolchain.sh).
if(NOT TONKARI_WINDOWS_PREFIX)
    message(FATAL_ERROR "TONKARI_WINDOWS_PREFIX must name the folder scripts/windows/toolchain.sh built into")
endif()
set(prefix_bin ${TONKARI_WINDOWS_PREFIX}/bin)

set(TONKARI_RUNTIME_DLLS)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The mingw-w64 runtime library ${name} was not found")
    endif()
    list(APPEND TONKARI_RUNTIME_DLLS ${path})
endforeach()
foreach(name Qt6Core Qt6Gui Qt6Widgets)
    list(APPEND TONKARI_RUNTIME_DLLS ${prefix_bin}/${name}.dll)
endforeach()
file(GLOB taglib_dll ${prefix_bin}/libtag*.dll)
list(APPEND TONKARI_RUNTIME_DLLS ${taglib_dll})

# The converter: the program checks for ffmpeg.exe, avcodec.dll,
# avformat.dll, avutil.dll and swscale.dll; ffmpeg.exe needs the others.
file(GLOB TONKARI_CONVERTER_FILES ${prefix_bin}/ffmpeg.exe ${prefix_bin}/av*.dll ${prefix_bin}/sw*.dll)

# Plugins, each in the folder under the program's that Qt looks in.
set(TONKARI_QT_PLUGINS
    platforms/qwindows.dll
    styles/qwindowsvistastyle.dll)
set(TONKARI_TEST_PLUGINS platforms/qoffscreen.dll)

set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(commands)
foreach(file ${TONKARI_RUNTIME_DLLS} ${TONKARI_CONVERTER_FILES} ${prefix_bin}/Qt6Test.dll ${prefix_bin}/ffprobe.exe)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${bin}/)
endforeach()
foreach(plugin ${TONKARI_QT_PLUGINS} ${TONKARI_TEST_PLUGINS})
    get_filename_component(dir ${plugin} DIRECTORY)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/${dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TONKARI_WINDOWS_PREFIX}/plugins/${plugin} ${bin}/${dir}/)
endforeach()
# The offscreen platform of the window tests reads fonts from the lib/fonts
# folder of Qt's prefix, and Qt takes the folder of Qt6Core.dll, bin/, for
# its prefix (QLibraryInfo::PrefixPath); QT_QPA_FONTDIR cannot point
# elsewhere, as Wine passes no QT_* variable on. Without fonts every glyph
# is a box as wide as the font is high. Not installed: the Windows platform
# of the installed program takes the system's fonts.
file(GLOB host_fonts /usr/share/fonts/truetype/dejavu/*.ttf)
if(NOT host_fonts)
    message(FATAL_ERROR "The window tests need the DejaVu fonts in /usr/share/fonts/truetype/dejavu (fonts-dejavu-core)")
endif()
list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/lib/fonts)
foreach(font ${host_fonts})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${font} ${bin}/lib/fonts/)
endforeach()
add_custom_target(windows_runtime ALL ${commands} VERBATIM)

install(FILES ${TONKARI_RUNTIME_DLLS} ${TONKARI_CONVERTER_FILES} DESTINATION bin)
foreach(plugin ${TONKARI_QT_PLUGINS})
    get_filename_component(dir ${plugin} DIRECTORY)
    install(FILES ${TONKARI_WINDOWS_PREFIX}/plugins/${plugin} DESTINATION bin/${dir})
endforeach()
