# The machine comparison of the lock-step checker.
target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/translator_native/lockstep.cpp)
