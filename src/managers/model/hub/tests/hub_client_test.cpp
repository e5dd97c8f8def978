#include "managers/model/hub/hub_client.h"

#include <gtest/gtest.h>
