// (filled in below)
#pragma once
