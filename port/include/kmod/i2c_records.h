/* The kernel's i2c_msg and i2c_device_id are the port boundary's. */
#ifndef _ORV_KMOD_I2C_RECORDS_H
#define _ORV_KMOD_I2C_RECORDS_H

#include <kmod/layout.h>

ORV_KL_CHECK_SIZE(i2c_msg);
ORV_KL_CHECK_FIELD(i2c_msg, addr);
ORV_KL_CHECK_FIELD(i2c_msg, flags);
ORV_KL_CHECK_FIELD(i2c_msg, len);
ORV_KL_CHECK_FIELD(i2c_msg, buf);

ORV_KL_CHECK_SIZE(i2c_device_id);
ORV_KL_CHECK_FIELD(i2c_device_id, name);
ORV_KL_CHECK_FIELD(i2c_device_id, driver_data);

#endif
