// The widget library; its parts are added beside this file.
namespace quorel::widget {}
