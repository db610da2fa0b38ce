# The FTP client has no widgets: it goes into the core library, not into the desk windows.
target_sources(mdcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ftpclient.h ${CMAKE_CURRENT_LIST_DIR}/ftpclient.cpp)
