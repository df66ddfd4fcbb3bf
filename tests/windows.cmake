# Cross-compiled tests run under Wine. (Filled in with the cross-compiled build.)
