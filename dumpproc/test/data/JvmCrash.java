// Crashes its JVM with a write to address 0, so that the JVM writes its
// "hs_err" report.
import java.lang.reflect.Field;

public class JvmCrash {
    public static void main(String[] args) throws Exception {
        Field field = sun.misc.Unsafe.class.getDeclaredField("theUnsafe");
        field.setAccessible(true);
        sun.misc.Unsafe unsafe = (sun.misc.Unsafe) field.get(null);
        unsafe.putAddress(0, 0);
    }
}
