// The test pages' plugin (BrowserTest.h), defined once for every test file.
#include "core/testing/BrowserTest.h"

RT_DEFINE(BrowserTestPlugin, KXPlugin, [](auto& b) {
  b.template method<&BrowserTestPlugin::echo>("echo:")
      .template method<&BrowserTestPlugin::peek>("peek:")
      .template method<&BrowserTestPlugin::nested>("nested:")
      .template method<&BrowserTestPlugin::later>("later:")
      .template method<&BrowserTestPlugin::grow>("grow:");
})
