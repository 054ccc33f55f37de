#pragma once
// For tests only: the switches of file_io.cpp that the game itself never touches.

namespace talo::store
{

class FileIoTestHelper
{
public:
    FileIoTestHelper() = delete;

    // Called before every step that changes the disk, so a test can stop the process between
    // any two of them. nullptr removes it.
    using StepHook = void (*)();
    static void setStepHook(StepHook hook);

    // False makes replaceFile take the fixed temporary name, as it does on file systems
    // without unnamed files.
    static void useUnnamedFiles(bool use);
};

} // namespace talo::store
