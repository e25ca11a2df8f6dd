# Sources that compile on their own rather than in a batch with their neighbours (see
# ostrel_unity), for a reason other than a shared name in an anonymous namespace (those are
# kept apart by OstrelUnityNames.cmake). Paths are relative to the top folder.
set(OSTREL_UNITY_ALONE
  application/features/appearance/view/color_field.cpp
)
