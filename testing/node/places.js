'use strict';
// Where a node test finds the tree at run time, from the environment CTest
// gives every test (cmake/KestrovaTesting.cmake), as the C++ tests read it
// through testsupport/TestPlaces.h. Each throws, naming its variable, when it
// is not set (a test run outside ctest). Scratch directories come from
// scratch.js, below TMPDIR.

function place(variable) {
  const value = process.env[variable];
  if (!value) {
    throw new Error(`${variable} is not set: run the test through ctest (ctest --test-dir <build folder> -R <test>), ` +
      'which sets it, or set it as cmake/KestrovaTesting.cmake does');
  }
  return value;
}

module.exports = {
  // The build folder.
  buildDirectory: () => place('KESTROVA_BINARY_DIR'),
  // The checkout.
  sourceDirectory: () => place('KESTROVA_SOURCE_DIR'),
  // The calling folder's fixtures, <folder>/test/data.
  testDataDirectory: () => place('KESTROVA_TEST_DATA'),
  // The helper programs of every folder's test/helpers.
  helperDirectory: () => place('KESTROVA_TEST_HELPERS'),
};
