# Precompiled headers: the Qt and standard headers nearly every source includes are parsed once
# per kind of target instead of once per source. Targets of one kind share one compiled header
# (REUSE_FROM). GCC takes a shared header only where the flags match and where every macro its
# headers test is defined alike: the rooms all build with the same flags, and of the macros the
# libraries define, Qt's headers test only QT_GUI_LIB, QT_WIDGETS_LIB and QT_NETWORK_LIB (in
# QtTest), so a kind is "with widgets" or "without". A header the compiler refuses is parsed as
# text instead (with a -Winvalid-pch warning): slower, never wrong.
option(MEMBERDESK_PCH "Precompile the Qt and standard headers the sources share" ON)

set(MD_PCH_CORE
  <algorithm> <atomic> <functional> <memory> <optional> <utility> <vector>
  <QByteArray> <QDate> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
  <QRegularExpression> <QSaveFile> <QSet> <QString> <QStringList> <QVariant>)
set(MD_PCH_WIDGETS ${MD_PCH_CORE}
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGroupBox> <QHBoxLayout> <QHeaderView>
  <QLabel> <QLineEdit> <QPainter> <QPointer> <QPushButton> <QRadioButton> <QTableView>
  <QTimer> <QVBoxLayout> <QWidget>)
# <QtTest> brings the whole of QtCore.
set(MD_PCH_TESTS <QtTest> <QSignalSpy> <QProcess> <QTemporaryDir>)

# md_pch(target KIND): KIND is core, widgets, tests-core or tests-widgets. For C++ sources only.
function(md_pch target kind)
  if(NOT MEMBERDESK_PCH)
    return()
  endif()
  if(kind STREQUAL "core")
    set(headers ${MD_PCH_CORE})
  elseif(kind STREQUAL "widgets")
    set(headers ${MD_PCH_WIDGETS})
  elseif(kind STREQUAL "tests-core")
    set(headers ${MD_PCH_CORE} ${MD_PCH_TESTS})
  elseif(kind STREQUAL "tests-widgets")
    set(headers ${MD_PCH_WIDGETS} ${MD_PCH_TESTS} <QtConcurrent/QtConcurrentRun> <QFutureWatcher>)
  else()
    message(FATAL_ERROR "md_pch: unknown kind ${kind}")
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# md_pch_reuse(target OWNER): the target compiles with OWNER's header (same kind).
function(md_pch_reuse target owner)
  if(NOT MEMBERDESK_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
