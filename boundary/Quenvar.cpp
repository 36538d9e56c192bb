// Export module of the plug-in.
