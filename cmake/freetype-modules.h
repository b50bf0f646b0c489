/* The FreeType modules zelk-sim's preview is built with in a cross build
   (cmake/ZelkImageLibraries.cmake): TrueType fonts, drawn anti-aliased. */
FT_USE_MODULE(FT_Driver_ClassRec, tt_driver_class)
FT_USE_MODULE(FT_Module_Class, sfnt_module_class)
FT_USE_MODULE(FT_Renderer_Class, ft_smooth_renderer_class)
