// Builds the precompiled header the test executables share; runs nothing.
int main() {
    return 0;
}
